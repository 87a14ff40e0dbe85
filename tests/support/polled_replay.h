// The pulses a receiver's pulse timer measures on a polled replay of a
// recording on the virtual clock, through the board layer and pulseIn
// itself: the receivers' own measure, for tests that compare with it.
#pragma once

#include <vector>

#include "gpio/board.h"
#include "pulse/pulse_in.h"
#include "recording/pulse_pair.h"

namespace testing_support {

inline bool& polledReplayEnded() {
  static bool ended = false;
  return ended;
}

inline std::vector<unsigned> pulsesOfPolledReplay(const std::vector<recording::PulsePair>& pairs) {
  polledReplayEnded() = false;
  board::onReplayEnd([] { polledReplayEnded() = true; });
  board::startReplay(pairs, board::ReplayClock::Virtual, board::Timing::Poll);
  std::vector<unsigned> out;
  for (;;) {
    const int t = pulse::pulseIn(0, board::LOW, pulse::kReceiverTimeoutMicros);
    if (polledReplayEnded()) break;
    out.push_back(static_cast<unsigned>(t));
  }
  board::onReplayEnd(nullptr);
  return out;
}

// pulseIn's poll loop as it runs on a board, a level read then a clock read
// a poll, none of them worked out at once: the reference for a replay's
// steady-level arithmetic.
inline int pulseInPollingEachMicrosecond(int level, int timeout) {
  pulse::PulseTimer timer(level, timeout);
  timer.begin(board::micros());
  while (!timer.read(board::digitalRead(0)) && !timer.clock(board::micros())) {
  }
  return static_cast<int>(timer.result());
}

}  // namespace testing_support
