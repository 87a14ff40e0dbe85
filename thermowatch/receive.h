// thermowatch's listening: one probe frame off the pin.
#pragma once

#include <optional>

#include "protocols/probe.h"
#include "pulse/signal_format.h"

namespace thermowatch {

// Waits, with no time limit, for a lock pulse on `pin`, then reads and
// decodes one frame with the pulse timer. A data pulse that fits no class
// prints its length as "FAIL? = <length>" on standard output; a pair of one
// class fails the frame with no message. Returns nothing for a rejected
// frame.
std::optional<protocols::ProbeReading> receiveProbeFrame(
    int pin, const pulse::SignalFormat& format = protocols::kProbeFrame);

}  // namespace thermowatch
