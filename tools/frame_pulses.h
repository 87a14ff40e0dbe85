// The LOW pulses of a well-formed frame of each protocol, at nominal lengths:
// the middle of each window the receivers accept.
#pragma once

#include <cstdint>
#include <vector>

#include "pulse/pulse_pair_decoder.h"

namespace pulsegen {

constexpr unsigned middle(pulse::PulseWindow w) { return (w.min + w.max) / 2; }

// Lock pulse, then one pair per bit of `bits` (its `count` lowest bits,
// most significant first): long-short for 1, short-long for 0.
std::vector<unsigned> pulsePairFrame(const pulse::PulsePairFormat& format, std::uint64_t bits,
                                     int count);

std::vector<unsigned> probeFrame(unsigned temperature, unsigned positive, unsigned probeCode);
std::vector<unsigned> remoteFrame(std::uint32_t code, unsigned trailing);

}  // namespace pulsegen
