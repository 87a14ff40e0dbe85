#include "gpio/replay_edges.h"

namespace board {

std::uint64_t ReplayEdges::now() { return clock_->nowNanos() - origin_; }

void ReplayEdges::waitUntil(std::uint64_t nanos) { clock_->sleepUntil(origin_ + nanos); }

bool ReplayEdges::next(std::uint64_t deadline, Edge& edge) {
  std::uint64_t at = 0, after = 0;
  std::uint32_t lost = 0, lostAfter = 0;
  bool have = line_->edge(index_, at, lost);
  // A span of length 0 is no pulse: its two edges cancel out (what was
  // lost in it is told at the edge after).
  while (have && line_->edge(index_ + 1, after, lostAfter) && after == at) {
    index_ += 2;
    const std::uint32_t carried = lost + lostAfter;
    have = line_->edge(index_, at, lost);
    lost += carried;
  }
  line_->release(index_);
  if (!have) {
    // No edge is left: a wait past the recording's end reports the end,
    // once, at the end.
    const std::uint64_t end = line_->length() * 1000u;
    if (deadline >= end && !endReported_) {
      endReported_ = true;
      waitUntil(end);
      if (ended_) ended_();
      return false;
    }
  }
  if (!have || at * 1000u > deadline) {
    waitUntil(deadline + 1);
    return false;
  }
  edge.nanos = at * 1000u;
  edge.level = (index_ & 1u) ? 1 : 0;  // even edges fall, odd ones rise
  edge.lostBefore = lost;
  ++index_;
  line_->release(index_);
  waitUntil(edge.nanos);
  return true;
}

void ReplayEdges::listenFromNow() {
  const std::uint64_t t = now();
  // Edges at or before now have happened: the level is the one after them.
  // Time never goes back, so the search goes on from where it stood.
  std::uint64_t at = 0;
  std::uint32_t lost = 0;
  while (line_->edge(index_, at, lost) && at * 1000u <= t) ++index_;
  line_->release(index_);
  cursor.level = (index_ & 1u) ? 0 : 1;
  cursor.since = t;
  cursor.lastEnd = t;
}

}  // namespace board
