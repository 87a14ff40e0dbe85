#include "gpio/replay_line.h"

namespace board {

ReplayLine::ReplayLine(const std::vector<PulsePair>& pulses) {
  edges_.reserve(pulses.size() * 2);
  std::uint64_t t = 0;
  for (const PulsePair& p : pulses) {
    t += p.mark;
    edges_.push_back(t);
    t += p.space;
    edges_.push_back(t);
  }
}

}  // namespace board
