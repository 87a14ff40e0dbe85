// The gaps between a polling loop's reads of the line: a poll that comes
// later after the one before than the shortest window of every protocol
// (the least length any window takes) may have missed a whole pulse, and
// times the edges around it by as much, so the span it falls in is no
// measurement. The scheduler holding the process back, another process on
// its CPU, a page fault: the recording marks that span lost.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pulse/signal_format.h"

namespace pulsecap {

// The least length in us any window of `formats` takes (their LOWs and
// HIGHs alike); windows of nothing ({0, 0}) aside.
std::uint64_t shortestWindow(const std::vector<pulse::SignalFormat>& formats);

class PollGaps {
 public:
  // Polls more than `limit` us apart are gaps; the first poll is at
  // `start`.
  PollGaps(std::uint64_t limit, std::uint64_t start) : limit_(limit), last_(start) {}

  // A poll at `now`: whether it came more than the limit after the one
  // before.
  bool poll(std::uint64_t now) {
    const std::uint64_t apart = now > last_ ? now - last_ : 0;
    last_ = now;
    if (apart <= limit_) return false;
    ++gaps_;
    longest_ = std::max(longest_, apart);
    return true;
  }

  // Polls made at once up to `last` (steady polls on the virtual clock,
  // one each microsecond): no gap among them.
  void polledUpTo(std::uint64_t last) { last_ = last; }

  std::uint64_t limit() const { return limit_; }
  // Gaps so far, and the longest, in us.
  std::uint64_t gaps() const { return gaps_; }
  std::uint64_t longest() const { return longest_; }

 private:
  std::uint64_t limit_;
  std::uint64_t last_;
  std::uint64_t gaps_ = 0;
  std::uint64_t longest_ = 0;
};

}  // namespace pulsecap
