// A line read by its edges, with the times at which they happened, instead
// of by polling its level: the kernel's edge events on the character
// device, or a recording's own edge times on a replay. The pulse timer
// measures pulses from these times, so a pulse is measured exactly even when
// the program was busy elsewhere while it happened.
#pragma once

#include <cstdint>

namespace board {

struct Edge {
  std::uint64_t nanos;  // when it happened, on the source's clock
  int level;            // the line's level after it: HIGH for a rising edge
  std::uint32_t lostBefore = 0;  // events the source knows were lost just before this one
};

// Where the pulse timer stands on the line: the level it last saw and since
// when. Kept with the source so that listenFromNow() can reset it.
struct EdgeCursor {
  int level = 1;
  std::uint64_t since = 0;    // ns: when that level began, or when listening began
  std::uint64_t lastEnd = 0;  // ns: end of the last pulse the timer returned
};

// The events lost just before `e`, for a timer that last saw `level`: what
// the source counted, or one when the edge leaves the level as it was (an
// odd number of edges went missing). 0: nothing was lost.
inline std::uint32_t lostEdges(const Edge& e, int level) {
  return e.lostBefore > 0 ? e.lostBefore : (e.level == level ? 1 : 0);
}

class EdgeSource {
 public:
  virtual ~EdgeSource() = default;

  // The next edge after the cursor that happened at or before `deadline`
  // (ns). Waits, blocked, while none has come and the deadline has not
  // passed; returns false once it has passed with none.
  virtual bool next(std::uint64_t deadline, Edge& edge) = 0;

  // The source's clock, in ns.
  virtual std::uint64_t now() = 0;

  // Forgets every edge up to now, reads the level afresh, and puts the
  // cursor there: nothing that happened before is heard.
  virtual void listenFromNow() = 0;

  EdgeCursor cursor;
};

}  // namespace board
