// The LOW pulses a receiver's pulse timer (pulseIn, 1 s timeout) measures
// on a replay of a recording, polling on the virtual clock: the replays'
// default timing, worked out from the recording's edges instead of polled a
// microsecond at a time, so that an hour of recording is analysed in a
// moment. Polling reads the level, then the clock; a pulse of L us is
// measured L - 1, a LOW or a wait that outlasts the second is a timeout
// (0), and a LOW a timeout cut is timed afresh from the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpio/replay_line.h"
#include "pulsecap/frame_analysis.h"

namespace pulsecap {

class PolledReplayTimer {
 public:
  explicit PolledReplayTimer(std::uint64_t timeoutMicros = 1000000) : limit_(timeoutMicros) {}

  // The line was LOW from `fall` to `rise` (us, fall < rise), HIGH before
  // it since the last LOW: appends what the timer returns up to its end.
  void low(std::uint64_t fall, std::uint64_t rise, std::vector<Pulse>& out);

  // The recording ends at `end` (its last edge): the timeouts before the
  // receiver finds it over.
  void end(std::uint64_t end, std::vector<Pulse>& out);

 private:
  std::uint64_t limit_;
  std::uint64_t start_ = 0;  // when the timer's current call took its reference
};

// The pulses of a replayed line, one at a time.
class ReplayedPulses {
 public:
  explicit ReplayedPulses(board::ReplayLine& line) : line_(line) {}

  // The next pulse the timer returns; false at the end of the recording.
  bool next(Pulse& p);

 private:
  bool fill();

  board::ReplayLine& line_;
  PolledReplayTimer timer_;
  std::vector<Pulse> ready_;
  std::size_t taken_ = 0;
  std::size_t edge_ = 0;  // the next fall to read
  bool ended_ = false;
};

}  // namespace pulsecap
