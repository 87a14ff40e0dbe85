#include "pulse/pulse_in.h"

#include "gpio/board.h"
#include "pulse/edge_pulse.h"
#include "pulse/pulse_timer.h"

namespace pulse {

int pulseIn(int pin, int level, int timeout) {
  if (board::EdgeSource* edges = board::edgeSource()) return pulseFromEdges(*edges, level, timeout);

  PulseTimer timer(level, timeout);
  timer.begin(board::micros());
  // A replay on the virtual clock: the polls of each steady level worked
  // out at once (PulseTimer::steady), as polling them one by one would end.
  static_assert(board::kVirtualPollMicros == 1, "a steady run is one poll a microsecond");
  int steadyLevel = 0;
  std::uint64_t from = 0, count = 0;
  while (board::steadyPolls(steadyLevel, from, count)) {
    const std::uint64_t at = timer.steady(steadyLevel, from, from + count);
    if (!timer.over()) {
      board::skipPolls(count, count);
      continue;
    }
    // The poll at `at` ended the call: by its level read when the pulse
    // ended (no clock read follows), else by its clock read (a timeout).
    const std::uint64_t before = at - from;
    board::skipPolls(before + 1, timer.sawEnd() ? before : before + 1);
    return static_cast<int>(timer.result());
  }
  // One level read and one clock read a poll; the read that ends the pulse
  // is the last.
  while (!timer.read(board::digitalRead(pin)) && !timer.clock(board::micros())) {
  }
  return static_cast<int>(timer.result());
}

}  // namespace pulse
