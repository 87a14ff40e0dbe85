// The LOW pulses a receiver's pulse timer (pulseIn, 1 s timeout) measures
// on a replay of a recording, polling on the virtual clock: the replays'
// default timing, worked out from the recording's edges instead of polled a
// microsecond at a time, so that an hour of recording is analysed in a
// moment. The timer's own rule (pulse/pulse_timer.h) jumps over each steady
// level at once; the calls follow each other as pulseIn's do on the virtual
// clock, whose every clock read moves time on a microsecond: a pulse of
// L us is measured L - 1, a LOW or a wait that outlasts the second is a
// timeout (0), and a LOW a timeout cut is timed afresh from the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpio/replay_line.h"
#include "pulse/pulse_timer.h"
#include "pulse/span.h"
#include "pulsecap/frame_analysis.h"

namespace pulsecap {

class PolledReplayTimer {
 public:
  explicit PolledReplayTimer(int timeoutMicros = pulse::kReceiverTimeoutMicros);

  // The line holds `level` from where the timer stands until `until` (us):
  // appends the spans of the calls that end meanwhile.
  void hold(int level, std::uint64_t until, std::vector<pulse::Span>& out);

  // The line was LOW from `fall` to `rise` (us, fall < rise), HIGH before
  // it since the last LOW.
  void low(std::uint64_t fall, std::uint64_t rise, std::vector<pulse::Span>& out);

  // The recording ends at `end` (its last edge): what the timer returns
  // before the receiver finds it over, at the second level read from then
  // on (the call that makes it is not returned).
  void end(std::uint64_t end, std::vector<pulse::Span>& out);

 private:
  pulse::PulseTimer timer_;
  std::uint64_t next_ = 1;  // the next level read: the first call's reference is read at 0
};

// The pulses of a replayed line, one at a time.
class ReplayedPulses {
 public:
  // With `highs`, the HIGH each call waited through comes before its LOW,
  // as a Pulse at kHigh.
  explicit ReplayedPulses(board::ReplayLine& line, bool highs = false) : line_(line), highs_(highs) {}

  // The next pulse the timer returns; false at the end of the recording.
  bool next(Pulse& p);

 private:
  bool fill();

  board::ReplayLine& line_;
  PolledReplayTimer timer_;
  std::vector<pulse::Span> ready_;
  std::size_t taken_ = 0;
  std::size_t edge_ = 0;  // the next fall to read
  bool ended_ = false;
  bool highs_ = false;
};

}  // namespace pulsecap
