// Temperature-probe frame.
//
// LOW pulse lengths in us, as pulseIn(pin, LOW, 1000000) measures them;
// every window is inclusive:
//   lock        2550..2900   opens the frame; anything else before it is skipped
//   short (s)    501..1499   class 0
//   long  (l)   2001..2999   class 1
//   other                    fails the frame, 0 included
//
// After the lock come 24 data pulses, 12 pairs. A pair is one bit:
// l s = 1, s l = 0; s s or l l fails the frame.
//
//   K TTTTTTT P CCCC        one letter per bit, in order of arrival
//
//   K  lock pulse
//   T  temperature, 7 bits, most significant first, 0..127 (" C")
//   P  sign flag ("positif"), passed on as 0 or 1
//   C  probe code, 4 bits, most significant first, 0..15 ("code sonde")
//
// Worked example: s l, s l, l s, s l, l s, s l, l s | l s | s l, l s, s l, l s
// is temperature 21, positive 1, probe code 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/frame_layout.h"
#include "pulse/pulse_pair_decoder.h"

namespace protocols {

constexpr pulse::PulsePairFormat kProbeFrame{
    {2550, 2900},  // lock
    {501, 1499},   // short
    {2001, 2999},  // long
    24,
};

// T, P and C above.
constexpr FrameField kProbeFields[] = {
    {"temperature", "TEMP", 7, false},
    {"positive", "POSITIVE", 1, false},
    {"code", "CODE", 4, false},
};
constexpr FrameLayout kProbeLayout{kProbeFields, 3};

struct ProbeReading {
  int temperature = 0;
  int positive = 0;
  int probe_code = 0;
};

// Splits the 12 bits of a complete frame into its fields, and back.
ProbeReading probeReadingFromBits(std::uint64_t bits);
std::uint64_t probeBits(const ProbeReading& reading);

// "temperature 21 C, positive 1, probe code 5"; "21 C, positive 1, code 5";
// and as JSON members, the temperature signed (negative when the sign flag
// is 0): "\"temperature\":21,\"positive\":1,\"code\":5".
std::string probeValuesText(std::uint64_t bits);
std::string probeWords(std::uint64_t bits);
std::string probeJson(std::uint64_t bits);

// One attempt over a stream of pulse lengths: see decodePulsePairs.
struct ProbeOutcome {
  pulse::FrameState state;
  ProbeReading reading;  // when Complete
  unsigned badPulse;     // when BadPulse
  std::size_t consumed;
};
// `format` is the frame's windows, scaled for PULSE_SCALE or not.
ProbeOutcome decodeProbePulses(const unsigned* lengths, std::size_t count,
                               const pulse::PulsePairFormat& format = kProbeFrame);

// The LOW pulses of a well-formed frame at nominal lengths.
std::vector<unsigned> probeFrame(unsigned temperature, unsigned positive, unsigned probeCode);

}  // namespace protocols
