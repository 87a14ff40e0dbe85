#include "pulse/pulse_timer.h"

namespace pulse {

std::uint64_t PulseTimer::steady(int level, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return to;
  // The first clock read that fails the test, if the polls get there.
  if (level != level_) {
    if (phase_ == Phase::Timing) {
      finish(latest_);  // the first read ends the pulse
      return from;
    }
    const std::uint64_t cut = std::max(from, deadline_ + 1);
    if (cut < to) {
      fail();
      return cut;
    }
    return to;
  }
  if (phase_ == Phase::Waiting) {
    // The first read sees the level; its clock read is the start, untested.
    phase_ = Phase::Timing;
    started_ = true;
    start_ = latest_ = from;
    if (++from == to) return to;
  }
  const std::uint64_t cut = std::max(from, deadline_ + 1);
  if (cut < to) {
    latest_ = cut;
    fail();
    return cut;
  }
  latest_ = to - 1;
  return to;
}

bool PulseTimer::edge(const board::Edge& e) {
  lost_ = board::lostEdges(e, line_.level);
  // Either way the edge's own time is when the level it leaves began: a
  // kernel that merges edges stamps the event with the later one.
  line_.level = e.level;
  line_.since = e.nanos;
  line_.lastEnd = e.nanos;
  if (lost_ > 0) return fail();
  if (e.level == level_) {
    phase_ = Phase::Timing;
    started_ = true;
    start_ = e.nanos;
    return false;
  }
  return finish(e.nanos);
}

bool PulseTimer::passed(std::uint64_t now) {
  if (now <= deadline_) return false;
  // As a poll would, the next call times what is left from just past it.
  if (phase_ == Phase::Timing) line_.since = deadline_ + 1;
  return fail();
}

void PulseTimer::spans(std::uint64_t origin, std::uint64_t end, std::vector<Span>& out) const {
  const std::uint64_t low = (end - origin) / ticks_;
  unsigned waited = 0;
  if (started_ && waitKnown_ && start_ >= waitFrom_)
    waited = static_cast<unsigned>((start_ - waitFrom_ + ticks_ / 2) / ticks_);
  out.push_back({level_ == 0 ? 1 : 0, waited, started_ && start_ >= origin ? (start_ - origin) / ticks_ : low});
  out.push_back({level_, result(), low});
}

}  // namespace pulse
