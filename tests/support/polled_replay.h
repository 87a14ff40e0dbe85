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

}  // namespace testing_support
