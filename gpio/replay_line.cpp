#include "gpio/replay_line.h"

namespace board {

ReplayLine::ReplayLine(const std::vector<recording::PulsePair>& pulses) {
  edges_.reserve(pulses.size() * 2);
  std::uint64_t t = 0;
  for (const recording::PulsePair& p : pulses) {
    t += p.mark;
    edges_.push_back(t);
    t += p.space;
    edges_.push_back(t);
  }
  if (!edges_.empty()) nextEdge_ = edges_[0];
  advance(0);  // a recording that starts LOW has its first edge at 0
}

void ReplayLine::advance(std::uint64_t t) {
  while (cursor_ < edges_.size() && t >= edges_[cursor_]) ++cursor_;
  nextEdge_ = cursor_ < edges_.size() ? edges_[cursor_] : std::numeric_limits<std::uint64_t>::max();
  // Edges alternate: end of a MARK (the line falls), end of a SPACE (it
  // rises). After an even number of edges the line is HIGH.
  level_ = (cursor_ & 1u) ? 0 : 1;
  ended_ = cursor_ == edges_.size();
}

}  // namespace board
