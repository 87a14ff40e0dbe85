// The pulse timer's rule, written once: how long the line stays at a level,
// as pulseIn measures it, whatever feeds it (polls of the level and the
// clock, time-stamped edges, or a steady level worked out at once on the
// virtual clock).
//
// A call of the timer begins at its reference, waits for the line to be at
// the level, then times how long it stays there. The timeout is shared by
// the wait and the pulse and counts from the reference; it is strict: time
// exactly at the limit goes on. A call that times out gives 0; so does one
// whose pulse spans a lost edge. Each call is one value a receiver decodes.
//
// Polled, each poll is a level read, then a clock read, except that the
// level read that ends a pulse is not followed by one (the next call's
// reference, read on entry, plays that role). The start is the clock read
// after the level is first seen, and it is not tested against the timeout;
// the end is the last clock read while the level was still seen. So a
// pulse measures up to a poll short, and one that has ended by the read
// after its first measures 0. A call that times out while the line is at
// the level leaves the rest to the next call, which times it afresh from
// its own first reads.
//
// By edges, a pulse runs from the edge that reaches the level (or from
// where the line was known to be at it when the call began) to the edge
// that leaves it, rounded to the microsecond, and an edge at the deadline
// is in time. A call that times out while the line is at the level leaves
// the rest to be timed from just past the deadline, as a poll's next read
// comes after its last. An edge the source says came after lost ones, or
// one that leaves the line at the level it was (two edges the kernel could
// not tell apart), fails the call with 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gpio/edge_source.h"
#include "pulse/span.h"

namespace pulse {

// The receivers' timeout, in us: a call returns at least once a second.
constexpr int kReceiverTimeoutMicros = 1000000;

class PulseTimer {
 public:
  // Times pulses at `level`. Times are in ticks, `ticksPerMicro` to the
  // microsecond: 1 for the polled clock (us), 1000 for edges (ns). A
  // negative timeout is none: any time past the reference times out.
  PulseTimer(int level, int timeoutMicros, std::uint64_t ticksPerMicro = 1)
      : level_(level),
        limit_((timeoutMicros < 0 ? 0 : static_cast<std::uint64_t>(timeoutMicros)) * ticksPerMicro),
        ticks_(ticksPerMicro) {}

  // A call begins at `reference`: the clock read on entry when polled; by
  // edges the later of now and the last edge heard. By edges, a line known
  // to be at the level already is timed from when it got there.
  void begin(std::uint64_t reference) {
    deadline_ = reference + limit_;
    waitFrom_ = endedAt_;
    waitKnown_ = endKnown_;
    started_ = lineKnown_ && line_.level == level_;
    phase_ = started_ ? Phase::Timing : Phase::Waiting;
    start_ = line_.since;
  }

  // Whether the call is over, and what it returns, in us: the pulse's
  // length, or 0 for a timeout or a loss.
  bool over() const { return phase_ == Phase::Over; }
  unsigned result() const { return static_cast<unsigned>((length_ + ticks_ / 2) / ticks_); }
  // Whether the call saw its pulse end: false after a timeout or a loss.
  bool sawEnd() const { return endKnown_; }
  // When the call gives up: the last tick still in time.
  std::uint64_t deadline() const { return deadline_; }

  // --- Polls -----------------------------------------------------------

  // A level read. True when it ended the call (the pulse is over): no clock
  // read follows it.
  bool read(int level) {
    if (level == level_) {
      if (phase_ == Phase::Waiting) phase_ = Phase::Reached;
      return false;
    }
    if (phase_ != Phase::Timing) return false;
    return finish(latest_);
  }

  // The clock read after a level read that did not end the call. True when
  // it ended it: a timeout.
  bool clock(std::uint64_t now) {
    if (phase_ == Phase::Timing) {
      latest_ = now;
    } else if (phase_ == Phase::Reached) {
      phase_ = Phase::Timing;  // the start, not tested against the timeout
      started_ = true;
      start_ = latest_ = now;
      return false;
    }
    if (now <= deadline_) return false;
    return fail();
  }

  // Polls on the virtual clock, every one reading `level`: one a tick, the
  // first at `from`, its clock read returning `from`, up to `to` (not
  // included). What polling them one by one would do, worked out at once.
  // Returns the time of the poll that ended the call (its level read, for a
  // pulse's end; its clock read, for a timeout), or `to` when none did.
  std::uint64_t steady(int level, std::uint64_t from, std::uint64_t to);

  // --- Edges -----------------------------------------------------------

  // The line as last heard (its level, since when, its last edge): from a
  // cursor, or where listening began. Edges and timeouts keep it.
  void follow(const board::EdgeCursor& line) {
    line_ = line;
    lineKnown_ = true;
  }
  const board::EdgeCursor& line() const { return line_; }

  // The next edge, at or before the deadline. True when it ended the call.
  bool edge(const board::Edge& e);
  // The events lost before the latest edge (0: none), for the caller to
  // count.
  std::uint32_t lost() const { return lost_; }

  // Time has reached `now` with no edge. True when that is past the
  // deadline: a timeout.
  bool passed(std::uint64_t now);

  // --- Spans -----------------------------------------------------------

  // Once the call is over: the other level it waited through, from the end
  // of the previous call's pulse to this one's start (0 when either is not
  // known: a timeout or a loss came between), then the pulse it returns,
  // ending at `end`. Ends are in us since `origin` (ticks).
  void spans(std::uint64_t origin, std::uint64_t end, std::vector<Span>& out) const;

 private:
  enum class Phase : unsigned char { Waiting, Reached, Timing, Over };

  bool finish(std::uint64_t end) {
    length_ = end - start_;
    endedAt_ = end;
    endKnown_ = true;
    phase_ = Phase::Over;
    return true;
  }
  bool fail() {
    length_ = 0;
    endKnown_ = false;
    phase_ = Phase::Over;
    return true;
  }

  int level_;
  std::uint64_t limit_;
  std::uint64_t ticks_;
  Phase phase_ = Phase::Waiting;
  std::uint64_t deadline_ = 0;
  std::uint64_t start_ = 0, latest_ = 0;  // the pulse's start, its latest time seen
  std::uint64_t length_ = 0;              // ticks: what the call returns
  bool started_ = false;                  // the call reached the level
  // The end of the last pulse returned (for the wait before the next).
  std::uint64_t endedAt_ = 0, waitFrom_ = 0;
  bool endKnown_ = false, waitKnown_ = false;
  // By edges: the line as last heard.
  board::EdgeCursor line_;
  bool lineKnown_ = false;
  std::uint32_t lost_ = 0;
};

}  // namespace pulse
