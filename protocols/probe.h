// Temperature-probe frame.
//
//   K TTTTTTT P CCCC        one letter per bit, in order of arrival
//
//   K  lock pulse
//   T  temperature, 7 bits, most significant first, 0..127 (" C")
//   P  sign flag ("positif"), passed on as 0 or 1
//   C  probe code, 4 bits, most significant first, 0..15 ("code sonde")
//
// Pulse pair: LOW pulse lengths in us, as pulseIn(pin, LOW, 1000000)
// measures them; every window is inclusive:
//   lock        2550..2900   opens the frame; anything else before it is skipped
//   short (s)    501..1499   class 0
//   long  (l)   2001..2999   class 1
//   other                    fails the frame, 0 included
// After the lock come 24 data pulses, 12 pairs. A pair is one bit:
// l s = 1, s l = 0; s s or l l fails the frame.
//
// Worked example: s l, s l, l s, s l, l s, s l, l s | l s | s l, l s, s l, l s
// is temperature 21, positive 1, probe code 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/frame_layout.h"
#include "pulse/frame_decoder.h"

namespace protocols {

constexpr pulse::SignalFormat kProbeFrame{
    pulse::Modulation::PulsePair,
    12,            // bits
    {2550, 2900},  // lock
    {501, 1499},   // short
    {2001, 2999},  // long
};

// T, P and C above: the temperature signed by P where it is a number.
constexpr FrameField kProbeFields[] = {
    {"temperature", "TEMP", 7, false, "temperature", "", " C", 1, 0, false, false, "temperature", "\u00b0C"},
    {"positive", "POSITIVE", 1, false, "positive", "positive", ""},
    {"code", "CODE", 4, false, "probe code", "code", "", -1, 0, true},
};
constexpr FrameLayout kProbeLayout{kProbeFields, 3};

// How many probe codes a frame can carry: 0 to kProbeCodes - 1.
constexpr unsigned kProbeCodes = static_cast<unsigned>(fieldMax(kProbeFields[2])) + 1;

struct ProbeReading {
  int temperature = 0;
  int positive = 0;
  int probe_code = 0;
};

// Splits the 12 bits of a complete frame into its fields, and back.
ProbeReading probeReadingFromBits(std::uint64_t bits);
std::uint64_t probeBits(const ProbeReading& reading);

// One attempt over a stream of pulse lengths: see decodeLowPulses.
struct ProbeOutcome {
  pulse::FrameState state;
  ProbeReading reading;  // when Complete
  unsigned badPulse;     // when BadPulse
  std::size_t consumed;
};
// `format` is the frame's windows, scaled for PULSE_SCALE or not.
ProbeOutcome decodeProbePulses(const unsigned* lengths, std::size_t count,
                               const pulse::SignalFormat& format = kProbeFrame);

// The LOW pulses of a well-formed frame at nominal lengths.
std::vector<unsigned> probeFrame(unsigned temperature, unsigned positive, unsigned probeCode);

}  // namespace protocols
