// Remote-control frame.
//
//   K CCCCCCCCCCCCCCCCCCCCCCCCCC XXXXXX     one letter per bit, in order
//
//   K  lock pulse
//   C  remote code, 26 bits, most significant first, 0..2^26-1
//   X  6 trailing bits: checked like the others, then dropped
//
// Pulse pair: LOW pulse lengths in us, as pulseIn(pin, LOW, 1000000)
// measures them; every window is inclusive:
//   lock        2700..2800   opens the frame; anything else before it is skipped
//   short (s)    181..419    class 0
//   long  (l)   1281..1479   class 1
//   other                    fails the frame, 0 included
// After the lock come 64 data pulses, 32 pairs. A pair is one bit:
// l s = 1, s l = 0; s s or l l fails the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/frame_layout.h"
#include "pulse/frame_decoder.h"

namespace protocols {

constexpr pulse::SignalFormat kRemoteFrame{
    pulse::Modulation::PulsePair,
    32,            // bits
    {2700, 2800},  // lock
    {181, 419},    // short
    {1281, 1479},  // long
};

// C and X above.
constexpr FrameField kRemoteFields[] = {
    {"code", "CODE", 26, false, "code", "code", "", -1, 0, true},
    {"trailing", "TRAILING", 6, true, nullptr, nullptr, ""},
};
constexpr FrameLayout kRemoteLayout{kRemoteFields, 2};

// The remote code held in the 32 bits of a complete frame, and the bits of
// a frame holding `code` and `trailing`.
std::uint32_t remoteCodeFromBits(std::uint64_t bits);
std::uint64_t remoteBits(std::uint32_t code, unsigned trailing = 0);

// One attempt over a stream of pulse lengths: see decodeLowPulses.
struct RemoteOutcome {
  pulse::FrameState state;
  std::uint32_t remote_code;  // when Complete
  std::size_t consumed;
};
// `format` is the frame's windows, scaled for PULSE_SCALE or not.
RemoteOutcome decodeRemotePulses(const unsigned* lengths, std::size_t count,
                                 const pulse::SignalFormat& format = kRemoteFrame);

// The LOW pulses of a well-formed frame at nominal lengths.
std::vector<unsigned> remoteFrame(std::uint32_t code, unsigned trailing);

}  // namespace protocols
