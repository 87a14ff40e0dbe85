/*
 * Turns pulse lengths into probe readings, from an array already filled or live from a pin. Both
 * paths end in the same bit unpacking, done only once the frame is complete. The live path feeds
 * one decoder pulse by pulse, and a rejected frame ends the attempt, so the caller has to call
 * again for the next.
 */
#include "thermowatch/probe_frame.h"

#include <cstdio>

#include "gpio/board.h"
#include "pulse/pulse_in.h"
#include "thermowatch/report.h"

namespace thermowatch {

// Bits 0 to 3 hold the code, bit 4 the sign flag, bits 5 to 11 the temperature; higher bits are
// dropped. 0x2b3 gives code 3, positive 1, temperature 21.
ProbeReading probeReadingFromBits(std::uint64_t bits) {
  ProbeReading r;
  r.temperature = static_cast<int>((bits >> 5) & 0x7f);
  r.positive = static_cast<int>((bits >> 4) & 0x1);
  r.probe_code = static_cast<int>(bits & 0xf);
  return r;
}

ProbeOutcome decodeProbePulses(const unsigned* lengths, std::size_t count,
                               const pulse::PulsePairFormat& format) {
  const pulse::FrameOutcome f = pulse::decodePulsePairs(format, lengths, count);
  ProbeOutcome out{f.state, {}, f.badPulse, f.consumed};
  if (f.state == pulse::FrameState::Complete) out.reading = probeReadingFromBits(f.bits);
  return out;
}

std::optional<ProbeReading> receiveProbeFrame(int pin, const pulse::PulsePairFormat& format) {
  // An attempt hears what the line does from now on, whatever the timing.
  board::listenFromNow();
  pulse::PulsePairDecoder decoder(format);
  for (;;) {
    const auto length = static_cast<unsigned>(pulse::pulseIn(pin, board::LOW, 1000000));
    switch (pulse::feedPulse(decoder, length)) {
      case pulse::FrameState::Complete:
        return probeReadingFromBits(decoder.bits);
      case pulse::FrameState::BadPulse:
        std::printf("FAIL? = %u\n", decoder.badPulse);
        flushOutput();
        return std::nullopt;
      case pulse::FrameState::PairMismatch:
        return std::nullopt;
      // Neither state ends the attempt, so waiting for a lock has no time limit.
      case pulse::FrameState::SeekingLock:
      case pulse::FrameState::Reading:
        break;
    }
  }
}

}  // namespace thermowatch
