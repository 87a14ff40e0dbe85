/*
 * Packs a remote code and its trailing bits into the 32 bits of a frame and back, leaving pulse
 * timing to the shared frame decoder and encoder.
 */
#include "protocols/remote.h"

namespace protocols {

static_assert(kRemoteLayout.totalBits() == kRemoteFrame.bits, "the layout fills the frame");

std::uint32_t remoteCodeFromBits(std::uint64_t bits) {
  return static_cast<std::uint32_t>(fieldValue(kRemoteLayout, bits, 0));
}

std::uint64_t remoteBits(std::uint32_t code, unsigned trailing) {
  return packFields(kRemoteLayout, {code, trailing});
}

RemoteOutcome decodeRemotePulses(const unsigned* lengths, std::size_t count, const pulse::SignalFormat& format) {
  const pulse::FrameOutcome f = pulse::decodeLowPulses(format, lengths, count);
  // A failed or unfinished attempt gives code 0, which is also a valid code, so test the state
  // first.
  const std::uint32_t code = f.state == pulse::FrameState::Complete ? remoteCodeFromBits(f.bits) : 0;
  return RemoteOutcome{f.state, code, f.consumed};
}

std::vector<unsigned> remoteFrame(std::uint32_t code, unsigned trailing) {
  return pulse::encodeLowPulses(kRemoteFrame, remoteBits(code, trailing));
}

}  // namespace protocols
