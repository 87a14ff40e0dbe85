// The LOW pulses a receiver's pulse timer (pulseIn, 1 s timeout) would
// measure, worked out from what pulsecap's recorder sees of the line: its
// polls (level read, then clock read) or its edges. pulsecap's live
// decoding hands these to the decoders, so that a frame decodes there
// exactly when it decodes in thermowatch or codecatch on the same line and
// timing, timeouts (0) and the one-poll-short measure included.
#pragma once

#include <cstdint>
#include <vector>

#include "gpio/edge_source.h"
#include "pulsecap/frame_analysis.h"

namespace pulsecap {

constexpr std::uint64_t kReceiverTimeoutMicros = 1000000;

// Polling, as pulseIn(pin, LOW, 1000000) polls: a pulse runs from the
// clock read after its first LOW read to the clock read after its last; a
// second without a whole pulse, counted from the end of the last call, is a
// timeout, and a LOW that outlasts one is timed afresh from the next poll
// (the timer's own next call starts a clock read or two later: a
// microsecond or two on the virtual clock, for that rest alone).
class PolledPulses {
 public:
  // Listening begins at `now` (us) with the line at `level`.
  PolledPulses(int level, std::uint64_t now);

  // One poll: the level read, then the clock read. Appends any pulse it
  // ends, timeouts included, to `out`.
  void poll(int level, std::uint64_t now, std::vector<Pulse>& out);

 private:
  bool low_;
  bool restart_ = false;     // a timeout cut the LOW: its rest starts at the next poll
  std::uint64_t reference_;  // us: when the pulse timer's current call began
  std::uint64_t lowStart_ = 0, lowLatest_ = 0;
};

// From edges, as pulseFromEdges times them: lengths rounded to the
// microsecond, the same timeouts, and a lost edge (the source says so, or
// two edges in a row leave one level) failing the pulse it spans with 0.
class EdgePulses {
 public:
  // Listening begins at `now` (ns) with the line at `level`.
  EdgePulses(int level, std::uint64_t now);

  void edge(const board::Edge& e, std::vector<Pulse>& out);

  // Time has reached `now` (ns) with no edge: the timeouts it has passed.
  void tick(std::uint64_t now, std::vector<Pulse>& out);

 private:
  void timeoutsBefore(std::uint64_t t, std::vector<Pulse>& out);

  int level_;
  std::uint64_t since_;     // ns: when the current level began, for timing
  std::uint64_t deadline_;  // ns: when the current call of the timer gives up
  std::uint64_t start_;     // ns: listening began, for the pulses' ends in us
};

}  // namespace pulsecap
