// codecatch's listening: one remote frame off the pin.
#pragma once

#include <cstdint>
#include <optional>

#include "protocols/remote.h"
#include "pulse/pulse_pair_decoder.h"

namespace codecatch {

// Waits, with no time limit, for a lock pulse on `pin`, then reads and
// decodes one frame with the pulse timer. Returns nothing for a rejected
// frame.
std::optional<std::uint32_t> receiveRemoteFrame(int pin,
                                                const pulse::PulsePairFormat& format = protocols::kRemoteFrame);

}  // namespace codecatch
