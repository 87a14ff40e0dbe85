// The LOW pulses of a well-formed pulse-pair frame at nominal lengths: the
// middle of each window the receivers accept. What pulsegen sends, and what
// the tests and the benchmarks measure against.
#pragma once

#include <cstdint>
#include <vector>

#include "pulse/pulse_pair_decoder.h"

namespace protocols {

constexpr unsigned middle(pulse::PulseWindow w) { return (w.min + w.max) / 2; }

// Lock pulse, then one pair per bit of `bits` (its `count` lowest bits,
// most significant first): long-short for 1, short-long for 0.
std::vector<unsigned> pulsePairFrame(const pulse::PulsePairFormat& format, std::uint64_t bits,
                                     int count);

}  // namespace protocols
