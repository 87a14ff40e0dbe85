#include "protocols/remote.h"

#include "protocols/nominal_frame.h"

namespace protocols {

static_assert(kRemoteLayout.totalBits() * 2 == kRemoteFrame.dataPulses,
              "one pair of data pulses a bit");

std::uint32_t remoteCodeFromBits(std::uint64_t bits) {
  return static_cast<std::uint32_t>(fieldValue(kRemoteLayout, bits, 0));
}

std::uint64_t remoteBits(std::uint32_t code, unsigned trailing) {
  return packFields(kRemoteLayout, {code, trailing});
}

std::string remoteValuesText(std::uint64_t bits) {
  return "code " + std::to_string(remoteCodeFromBits(bits));
}

std::string remoteWords(std::uint64_t bits) { return remoteValuesText(bits); }

std::string remoteJson(std::uint64_t bits) { return "\"code\":" + std::to_string(remoteCodeFromBits(bits)); }

RemoteOutcome decodeRemotePulses(const unsigned* lengths, std::size_t count,
                                 const pulse::PulsePairFormat& format) {
  const pulse::FrameOutcome f = pulse::decodePulsePairs(format, lengths, count);
  const std::uint32_t code = f.state == pulse::FrameState::Complete ? remoteCodeFromBits(f.bits) : 0;
  return RemoteOutcome{f.state, code, f.consumed};
}

std::vector<unsigned> remoteFrame(std::uint32_t code, unsigned trailing) {
  return pulsePairFrame(kRemoteFrame, remoteBits(code, trailing),
                        static_cast<int>(kRemoteLayout.totalBits()));
}

}  // namespace protocols
