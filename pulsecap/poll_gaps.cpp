#include "pulsecap/poll_gaps.h"

#include <limits>

namespace pulsecap {

std::uint64_t shortestWindow(const std::vector<pulse::SignalFormat>& formats) {
  std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
  for (const pulse::SignalFormat& f : formats)
    for (const pulse::Band& b : pulse::bands(f))
      if (b.window.max > 0) shortest = std::min<std::uint64_t>(shortest, b.window.min);
  return shortest;
}

}  // namespace pulsecap
