// The clock a replay plays against: the monotonic clock from the replay's
// start, or a virtual clock that moves only when read or slept on, so that
// an hour-long recording plays in moments with every measurement exact.
#pragma once

#include <cstdint>

#include "gpio/monotonic_clock.h"

namespace board {

struct ReplayClockState {
  bool virtualClock = false;
  std::uint64_t virtualNow = 0;  // us, virtual clock
  std::uint64_t realStart = 0;   // monotonic us at the replay's time 0

  // us since the replay's time 0, without moving the virtual clock.
  std::uint64_t sinceStart() const {
    return virtualClock ? virtualNow : monotonicMicros() - realStart;
  }
};

}  // namespace board
