// Remote-control frame.
//
// LOW pulse lengths in us, as pulseIn(pin, LOW, 1000000) measures them;
// every window is inclusive:
//   lock        2700..2800   opens the frame; anything else before it is skipped
//   short (s)    181..419    class 0
//   long  (l)   1281..1479   class 1
//   other                    fails the frame, 0 included
//
// After the lock come 64 data pulses, 32 pairs. A pair is one bit:
// l s = 1, s l = 0; s s or l l fails the frame.
//
//   K CCCCCCCCCCCCCCCCCCCCCCCCCC XXXXXX     one letter per bit, in order
//
//   K  lock pulse
//   C  remote code, 26 bits, most significant first, 0..2^26-1
//   X  6 trailing bits: checked like the others, then dropped
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/frame_layout.h"
#include "pulse/pulse_pair_decoder.h"

namespace protocols {

constexpr pulse::PulsePairFormat kRemoteFrame{
    {2700, 2800},  // lock
    {181, 419},    // short
    {1281, 1479},  // long
    64,
};

// C and X above.
constexpr FrameField kRemoteFields[] = {
    {"code", "CODE", 26, false},
    {"trailing", "TRAILING", 6, true},
};
constexpr FrameLayout kRemoteLayout{kRemoteFields, 2};

// The remote code held in the 32 bits of a complete frame, and the bits of
// a frame holding `code` and `trailing`.
std::uint32_t remoteCodeFromBits(std::uint64_t bits);
std::uint64_t remoteBits(std::uint32_t code, unsigned trailing = 0);

// "code 4242424", for the analysis and for a line a frame alike; and as a
// JSON member: "\"code\":4242424".
std::string remoteValuesText(std::uint64_t bits);
std::string remoteWords(std::uint64_t bits);
std::string remoteJson(std::uint64_t bits);

// One attempt over a stream of pulse lengths: see decodePulsePairs.
struct RemoteOutcome {
  pulse::FrameState state;
  std::uint32_t remote_code;  // when Complete
  std::size_t consumed;
};
// `format` is the frame's windows, scaled for PULSE_SCALE or not.
RemoteOutcome decodeRemotePulses(const unsigned* lengths, std::size_t count,
                                 const pulse::PulsePairFormat& format = kRemoteFrame);

// The LOW pulses of a well-formed frame at nominal lengths.
std::vector<unsigned> remoteFrame(std::uint32_t code, unsigned trailing);

}  // namespace protocols
