#include "pulsecap/replayed_pulses.h"

#include "gpio/board.h"

namespace pulsecap {

PolledReplayTimer::PolledReplayTimer(int timeoutMicros) : timer_(board::LOW, timeoutMicros) { timer_.begin(0); }

void PolledReplayTimer::hold(int level, std::uint64_t until, std::vector<pulse::Span>& out) {
  while (next_ < until) {
    const std::uint64_t at = timer_.steady(level, next_, until);
    if (!timer_.over()) {
      next_ = until;
      return;
    }
    timer_.spans(0, at, out);
    if (timer_.sawEnd()) {
      // The level read at `at` ended the pulse: the next call's reference
      // reads the clock at `at`, its first level read comes after.
      timer_.begin(at);
      next_ = at + 1;
    } else {
      // The clock read at `at` timed out: the next call reads it again.
      timer_.begin(at + 1);
      next_ = at + 2;
    }
  }
}

void PolledReplayTimer::low(std::uint64_t fall, std::uint64_t rise, std::vector<pulse::Span>& out) {
  hold(board::HIGH, fall, out);
  hold(board::LOW, rise, out);
  // The read at `rise` sees the line HIGH again: the pulse under way ends.
  hold(board::HIGH, rise + 1, out);
}

void PolledReplayTimer::end(std::uint64_t end, std::vector<pulse::Span>& out) {
  // The first read from `end` on finds the recording over, the second ends
  // the replay: a call that returns at the first is still returned.
  hold(board::HIGH, end + 1, out);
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
  for (;;) {
    if (taken_ == ready_.size() && !fill()) return false;
    const pulse::Span& s = ready_[taken_++];
    if (s.level != board::LOW && !highs_) continue;  // the waits, unless asked for
    p = {s.micros, s.end, s.level == board::LOW ? pulse::kLow : pulse::kHigh};
    return true;
  }
}

}  // namespace pulsecap
