// thermowatch's listening: one probe frame off the pin.
#pragma once

#include <optional>

#include "protocols/probe.h"
#include "pulse/signal_format.h"
#include "thermowatch/device_frames.h"

namespace thermowatch {

// Waits, with no time limit, for a lock pulse on `pin`, then reads and
// decodes one frame with the pulse timer. A data pulse that fits no class
// prints its length as "FAIL? = <length>" on standard output; a pair of one
// class fails the frame with no message. Returns nothing for a rejected
// frame. With `devices`, every LOW pulse timed, until the attempt ends,
// also goes to it (restarted first): the other devices' frames, which
// change nothing here.
std::optional<protocols::ProbeReading> receiveProbeFrame(
    int pin, const pulse::SignalFormat& format = protocols::kProbeFrame, DeviceFrames* devices = nullptr);

// The probe's pause listened through for the other devices: for `millis`
// ms, every LOW pulse timed on `pin` goes to `devices` (the probe is not
// listened for), the watchdog fed at least once a second.
void listenForDevices(int pin, DeviceFrames& devices, unsigned millis);

}  // namespace thermowatch
