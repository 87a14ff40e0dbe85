// Pulse distance: a HIGH mark of one width before every LOW; the LOW gap
// after it is the bit, short 0 and long 1. A long LOW sync opens the frame.
// A HIGH that is not a mark fails the frame; the receivers' pulse timer
// gives only LOWs, and then only the gaps are checked.
#pragma once

#include <cstdint>
#include <vector>

#include "pulse/frame_decoder.h"

namespace pulse {

void feedPulseDistance(FrameDecoder& d, int level, unsigned micros);
void encodePulseDistance(const SignalFormat& f, std::uint64_t bits, std::vector<Span>& out);

}  // namespace pulse
