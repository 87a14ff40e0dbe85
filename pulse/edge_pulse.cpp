#include "pulse/edge_pulse.h"

#include <algorithm>
#include <cstdint>

#include "gpio/board.h"

namespace pulse {
namespace {

// Takes the next edge into the cursor. Returns false for a loss: the
// caller's pulse then fits no class.
bool take(board::EdgeCursor& c, const board::Edge& e) {
  const std::uint32_t lostCount = board::lostEdges(e, c.level);
  const bool lost = lostCount > 0;
  if (lost) board::noteLostEdges(lostCount);
  // Either way the edge's own time is when the level it leaves began: a
  // kernel that merges edges stamps the event with the later one.
  c.level = e.level;
  c.since = e.nanos;
  c.lastEnd = e.nanos;
  return !lost;
}

}  // namespace

int pulseFromEdges(board::EdgeSource& source, int level, int timeout) {
  board::EdgeCursor& c = source.cursor;
  const std::uint64_t limit = timeout < 0 ? 0 : static_cast<std::uint64_t>(timeout) * 1000u;
  const std::uint64_t deadline = std::max(source.now(), c.lastEnd) + limit;
  board::Edge e;

  // Wait for the level.
  if (c.level != level) {
    if (!source.next(deadline, e)) return 0;
    if (!take(c, e)) return 0;
  }
  const std::uint64_t start = c.since;

  // Time the pulse.
  if (!source.next(deadline, e)) {
    c.since = deadline + 1;  // as a poll would, the next call times what is left
    return 0;
  }
  if (!take(c, e)) return 0;
  return static_cast<int>((e.nanos - start + 500) / 1000);
}

}  // namespace pulse
