// codecatch's listening: one remote frame off the pin.
#pragma once

#include <cstdint>
#include <optional>

#include "protocols/remote.h"
#include "pulse/signal_format.h"

namespace codecatch {

// Waits, with no time limit, for a lock pulse on `pin`, then reads and
// decodes one frame with the pulse timer. Returns nothing for a rejected
// frame.
std::optional<std::uint32_t> receiveRemoteFrame(int pin,
                                                const pulse::SignalFormat& format = protocols::kRemoteFrame);

// The same for any protocol's frame, fed LOW pulses alone: its bits, or
// nothing for a rejected frame; then, with `ranOn`, whether it was
// rejected for running on past its bits (a longer code).
std::optional<std::uint64_t> receiveFrame(int pin, const pulse::SignalFormat& format, bool* ranOn = nullptr);

}  // namespace codecatch
