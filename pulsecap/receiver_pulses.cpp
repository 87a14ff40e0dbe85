#include "pulsecap/receiver_pulses.h"

#include "gpio/board.h"

namespace pulsecap {

PolledPulses::PolledPulses(int level, std::uint64_t now)
    : timer_(board::LOW, pulse::kReceiverTimeoutMicros), start_(now) {
  // The timer's call begins with listening, and its first poll is the
  // level read listening began with, its clock read `now`.
  timer_.begin(now);
  timer_.read(level);
  timer_.clock(now);
}

void PolledPulses::poll(int level, std::uint64_t now, std::vector<pulse::Span>& out) {
  if (timer_.read(level)) {
    timer_.spans(start_, now, out);
    // The clock read after the level read that ended the pulse is the next
    // call's reference, and the next poll its first.
    timer_.begin(now);
    return;
  }
  if (timer_.clock(now)) {
    timer_.spans(start_, now, out);
    timer_.begin(now);
  }
}

void PolledPulses::steady(int level, std::uint64_t from, std::uint64_t to, std::vector<pulse::Span>& out) {
  while (from < to) {
    const std::uint64_t at = timer_.steady(level, from, to);
    if (!timer_.over()) return;
    // The poll at `at` ended the call, as in poll(): its clock read is the
    // end and the next call's reference.
    timer_.spans(start_, at, out);
    timer_.begin(at);
    from = at + 1;
  }
}

EdgePulses::EdgePulses(int level, std::uint64_t now)
    : timer_(board::LOW, pulse::kReceiverTimeoutMicros, 1000), start_(now) {
  timer_.follow(board::EdgeCursor{level, now, now});
  timer_.begin(now);
}

void EdgePulses::edge(const board::Edge& e, std::vector<pulse::Span>& out) {
  tick(e.nanos, out);
  if (timer_.edge(e)) {
    timer_.spans(start_, e.nanos, out);
    timer_.begin(e.nanos);
  }
}

void EdgePulses::tick(std::uint64_t now, std::vector<pulse::Span>& out) {
  while (timer_.passed(now)) {
    const std::uint64_t deadline = timer_.deadline();
    timer_.spans(start_, deadline, out);
    // As a poll would, the next call starts just past it.
    timer_.begin(deadline + 1);
  }
}

}  // namespace pulsecap
