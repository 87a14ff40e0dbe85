/*
 * Drives PulseTimer with the line's edges instead of polls, and keeps the line's state between
 * calls in the source's cursor.
 */
#include "pulse/edge_pulse.h"

#include <algorithm>
#include <cstdint>

#include "gpio/board.h"
#include "pulse/pulse_timer.h"

namespace pulse {

int pulseFromEdges(board::EdgeSource& source, int level, int timeout) {
  board::EdgeCursor& c = source.cursor;
  PulseTimer timer(level, timeout, 1000);
  timer.follow(c);
  timer.begin(std::max(source.now(), c.lastEnd));
  board::Edge e;
  while (!timer.over()) {
    if (!source.next(timer.deadline(), e)) {
      // The timeout is strict: time equal to it still waits, so the timer must go 1 us past.
      timer.passed(timer.deadline() + 1);
      break;
    }
    const bool ended = timer.edge(e);
    if (timer.lost() > 0) board::noteLostEdges(timer.lost());
    if (ended) break;
  }
  c = timer.line();
  return static_cast<int>(timer.result());
}

}  // namespace pulse
