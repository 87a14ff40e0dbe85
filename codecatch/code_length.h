// How long a code that ran on was: a frame whose data went on past the
// bits codecatch listens for (a 32-bit code where 24 are read) is rejected,
// and the length heard tells the user which code it was.
#pragma once

#include "pulse/frame_decoder.h"
#include "pulse/signal_format.h"

namespace codecatch {

// The most bits counted: a line of data LOWs longer than that is said as
// "more than" it.
constexpr unsigned kLongestCodeCounted = 128;

// After a frame of `format` failed by running on (its decoder's `runsOn`:
// the LOW after its last bit was one more data LOW), times the LOWs that
// follow on `pin` while they fit a data window of the format, and returns
// the bits the frame held: the format's own, the LOW that ran on, and those.
// kLongestCodeCounted + 1 when it ran on past that.
unsigned codeLengthHeard(int pin, const pulse::SignalFormat& format);

}  // namespace codecatch
