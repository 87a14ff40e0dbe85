// What a receiver's pulse timer (pulseIn, LOW, the receivers' 1 s timeout)
// would measure, worked out from what pulsecap's recorder sees of the line:
// its polls (level read, then clock read) or its edges, fed to the timer's
// own rule (pulse/pulse_timer.h). pulsecap's live decoding and the
// recorder's frame counts take these, so that a frame decodes there exactly
// when it decodes in thermowatch or codecatch on the same line and timing,
// timeouts (0) and the one-poll-short measure included.
//
// Each call of the timer gives two spans: the HIGH it waited through, then
// the LOW it returns (pulse/span.h). Ends are in us since listening began.
#pragma once

#include <cstdint>
#include <vector>

#include "gpio/edge_source.h"
#include "pulse/pulse_timer.h"
#include "pulse/span.h"

namespace pulsecap {

// Polling, as pulseIn polls: the level read that ends a pulse and the clock
// read after it are the end and the next call's reference. After a timeout
// the next call's reference is the clock read that timed out (the timer's
// own next call reads the clock once more first: a microsecond on the
// virtual clock, for the rest of a LOW the timeout cut).
class PolledPulses {
 public:
  // Listening begins at `now` (us) with the line at `level`: a LOW is timed
  // from then.
  PolledPulses(int level, std::uint64_t now);

  // One poll: the level read, then the clock read. Appends the spans of any
  // call it ends, timeouts included, to `out`.
  void poll(int level, std::uint64_t now, std::vector<pulse::Span>& out);

  // The polls at `from`, `from` + 1, ... up to `to` (not included), each
  // reading `level`, on the virtual clock: what poll() one by one would
  // give, worked out at once.
  void steady(int level, std::uint64_t from, std::uint64_t to, std::vector<pulse::Span>& out);

 private:
  pulse::PulseTimer timer_;
  std::uint64_t start_;  // us: listening began
};

// From edges, as pulseFromEdges times them: lengths rounded to the
// microsecond, the same timeouts, and a lost edge (the source says so, or
// two edges in a row leave one level) failing the pulse it spans with 0.
class EdgePulses {
 public:
  // Listening begins at `now` (ns) with the line at `level`.
  EdgePulses(int level, std::uint64_t now);

  void edge(const board::Edge& e, std::vector<pulse::Span>& out);

  // Time has reached `now` (ns) with no edge: the timeouts it has passed.
  void tick(std::uint64_t now, std::vector<pulse::Span>& out);

 private:
  pulse::PulseTimer timer_;
  std::uint64_t start_;  // ns: listening began
};

}  // namespace pulsecap
