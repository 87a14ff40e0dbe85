// Pulse width: every bit a HIGH then a LOW over a fixed period; the HIGH's
// width is the bit (long 1, short 0) and the LOW must be its complement
// (short after a long HIGH, long after a short one). A long LOW sync opens
// the frame. Inverted formats swap the two levels on the line.
#pragma once

#include <cstdint>
#include <vector>

#include "pulse/frame_decoder.h"

namespace pulse {

void feedPulseWidth(FrameDecoder& d, int level, unsigned micros);
void encodePulseWidth(const SignalFormat& f, std::uint64_t bits, std::vector<Span>& out);

}  // namespace pulse
