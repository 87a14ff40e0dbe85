#include "pulse/pulse_in.h"

#include <cstdint>

#include "gpio/board.h"
#include "pulse/edge_pulse.h"

namespace pulse {

int pulseIn(int pin, int level, int timeout) {
  if (board::EdgeSource* edges = board::edgeSource()) return pulseFromEdges(*edges, level, timeout);

  const std::uint64_t limit = timeout < 0 ? 0 : static_cast<std::uint64_t>(timeout);
  const std::uint64_t reference = board::micros();

  // Wait for the level. A line already at it skips this at once.
  while (board::digitalRead(pin) != level) {
    if (board::micros() - reference > limit) return 0;
  }

  const std::uint64_t start = board::micros();
  std::uint64_t latest = start;
  // Time the pulse; the timeout still counts from the reference.
  while (board::digitalRead(pin) == level) {
    latest = board::micros();
    if (latest - reference > limit) return 0;
  }
  return static_cast<int>(latest - start);
}

}  // namespace pulse
