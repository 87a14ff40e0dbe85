/*
 * Builds a pulse-pair frame's LOW lengths from window middles: the lock, then two pulses a bit, 1
 * + 2 * count in all. A probe's 1 bit becomes 2500, 1000.
 */
#include "protocols/nominal_frame.h"

namespace protocols {

std::vector<unsigned> pulsePairFrame(const pulse::PulsePairFormat& format, std::uint64_t bits,
                                     int count) {
  const unsigned shortPulse = middle(format.shortPulse);
  const unsigned longPulse = middle(format.longPulse);
  std::vector<unsigned> pulses{middle(format.lock)};
  for (int i = count - 1; i >= 0; --i) {
    const bool one = (bits >> i) & 1u;
    pulses.push_back(one ? longPulse : shortPulse);
    pulses.push_back(one ? shortPulse : longPulse);
  }
  return pulses;
}

}  // namespace protocols
