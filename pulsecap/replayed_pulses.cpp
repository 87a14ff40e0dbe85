#include "pulsecap/replayed_pulses.h"

#include <algorithm>

namespace pulsecap {

void PolledReplayTimer::low(std::uint64_t fall, std::uint64_t rise, std::vector<Pulse>& out) {
  for (;;) {
    // The call's first level read is a microsecond after its reference.
    const std::uint64_t first = std::max(fall, start_ + 1);
    if (first >= rise) return;  // over before the call looked
    if (first > start_ + 1 + limit_) {  // no LOW read within the second
      out.push_back({0, start_ + limit_ + 1});
      start_ += limit_ + 2;
      continue;
    }
    if (rise - 1 > start_ + limit_) {
      // The second runs out while the LOW is timed, at the first clock
      // read past it: the next call starts just after.
      const std::uint64_t at = std::max(first + 1, start_ + limit_ + 1);
      out.push_back({0, at});
      start_ = at + 1;
      continue;
    }
    out.push_back({static_cast<unsigned>(rise - 1 - first), rise});
    start_ = rise;
    return;
  }
}

void PolledReplayTimer::end(std::uint64_t end, std::vector<Pulse>& out) {
  while (start_ + limit_ < end) {
    out.push_back({0, start_ + limit_ + 1});
    start_ += limit_ + 2;
  }
}

bool ReplayedPulses::fill() {
  ready_.clear();
  taken_ = 0;
  while (ready_.empty() && !ended_) {
    std::uint64_t fall = 0, rise = 0;
    std::uint32_t lost = 0;
    if (!line_.edge(edge_, fall, lost)) {
      ended_ = true;
      timer_.end(line_.length(), ready_);
      break;
    }
    line_.edge(edge_ + 1, rise, lost);
    edge_ += 2;
    // A HIGH of no time between two LOWs joins them into one.
    std::uint64_t nextFall = 0, nextRise = 0;
    while (line_.edge(edge_, nextFall, lost) && nextFall == rise) {
      line_.edge(edge_ + 1, nextRise, lost);
      rise = nextRise;
      edge_ += 2;
    }
    line_.release(edge_);
    if (rise > fall) timer_.low(fall, rise, ready_);
  }
  return !ready_.empty();
}

bool ReplayedPulses::next(Pulse& p) {
  if (taken_ == ready_.size() && !fill()) return false;
  p = ready_[taken_++];
  return true;
}

}  // namespace pulsecap
