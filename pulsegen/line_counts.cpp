#include "pulsegen/line_counts.h"

namespace pulsegen {

bool LineCounts::linesOf(std::uint64_t packet, std::uint64_t& lines) {
  while (!counts_.empty() && counts_.front().first < packet) counts_.pop_front();
  if (counts_.empty()) {
    // The next window: the long packets from `packet` on, counted from the
    // recording's start; the count stops once the window is full.
    recording::OokWriter counter(nullptr);
    counter.countLines([&](std::uint64_t p, std::uint64_t n) {
      if (p >= packet && n >= threshold_) counts_.emplace_back(p, n);
      return counts_.size() < window_;
    });
    make_(counter);
  }
  if (counts_.empty() || counts_.front().first != packet) return false;
  lines = counts_.front().second;
  counts_.pop_front();
  return true;
}

}  // namespace pulsegen
