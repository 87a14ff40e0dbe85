// Pulse pair: LOW pulses only, a lock and then two pulses a bit of differing
// class, short (0) or long (1) by their window; the pair's bit is the class
// of its first pulse. HIGH spans between them carry nothing and are skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "pulse/frame_decoder.h"

namespace pulse {

void feedPulsePair(FrameDecoder& d, int level, unsigned micros);
void encodePulsePair(const SignalFormat& f, std::uint64_t bits, std::vector<Span>& out);

}  // namespace pulse
