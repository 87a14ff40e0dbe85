// The pulse timer: how long the line stays at a level, by busy polling, or
// from the line's edge times when the board layer has them.
#pragma once

#include "pulse/pulse_timer.h"  // the rule it follows, and kReceiverTimeoutMicros

namespace pulse {

// Waits for `pin` to read `level`, then times how long it stays there.
// Returns the length in us, or 0 when `timeout` us, counted from entry and
// shared by the wait and the pulse, passed first. The test is strict: an
// elapsed time equal to the timeout keeps waiting.
//
// Each poll reads the level once, then the monotonic clock once. The start
// is the first clock read after the level was seen, the end the last clock
// read while it was still seen, so a pulse measures up to one poll short.
// A pulse that has already ended at the first read after its start (shorter
// than one poll) measures 0.
//
// With edge timing (board::edgeSource()) it keeps this meaning, measured
// exactly from the edges' times: see edge_pulse.h. Both follow one rule,
// PulseTimer (pulse_timer.h).
int pulseIn(int pin, int level, int timeout);

}  // namespace pulse
