/*
 * Packs field values into one integer and turns its bits into pulse lengths, so the two protocols
 * differ only in field layout and format.
 */
#include "tools/frame_pulses.h"

#include "codecatch/remote_frame.h"
#include "thermowatch/probe_frame.h"

namespace pulsegen {

std::vector<unsigned> pulsePairFrame(const pulse::PulsePairFormat& format, std::uint64_t bits,
                                     int count) {
  const unsigned shortPulse = middle(format.shortPulse);
  const unsigned longPulse = middle(format.longPulse);
  std::vector<unsigned> pulses{middle(format.lock)};
  // `count` can be at most 64, the width of `bits`; 0 leaves the lock pulse alone.
  for (int i = count - 1; i >= 0; --i) {
    const bool one = (bits >> i) & 1u;
    pulses.push_back(one ? longPulse : shortPulse);
    pulses.push_back(one ? shortPulse : longPulse);
  }
  return pulses;
}

std::vector<unsigned> probeFrame(unsigned temperature, unsigned positive, unsigned probeCode) {
  // The masks keep an oversized value out of its neighbour's bits: 21, 1 and 5 give 672 + 16 + 5 =
  // 693, while a temperature of 128 becomes 0.
  const std::uint64_t bits = (std::uint64_t{temperature & 0x7fu} << 5) |
                             (std::uint64_t{positive & 1u} << 4) | (probeCode & 0xfu);
  return pulsePairFrame(thermowatch::kProbeFrame, bits, 12);
}

std::vector<unsigned> remoteFrame(std::uint32_t code, unsigned trailing) {
  // The code sits above the trailing bits, so it goes out first.
  const std::uint64_t bits =
      (std::uint64_t{code & ((1u << codecatch::kRemoteCodeBits) - 1)}
       << codecatch::kRemoteTrailingBits) |
      (trailing & ((1u << codecatch::kRemoteTrailingBits) - 1));
  return pulsePairFrame(codecatch::kRemoteFrame, bits,
                        codecatch::kRemoteCodeBits + codecatch::kRemoteTrailingBits);
}

}  // namespace pulsegen
