// Fuzzes the probe frame decoder with arbitrary pulse streams.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/pulse_stream.h"
#include "protocols/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned> pulses = fuzz::pulsesFrom(data, size);
  const pulse::FrameOutcome frame = fuzz::checkAttempt(protocols::kProbeFrame, pulses);

  const protocols::ProbeOutcome probe = protocols::decodeProbePulses(pulses.data(), pulses.size());
  fuzz::check(probe.state == frame.state && probe.consumed == frame.consumed);
  if (probe.state == pulse::FrameState::Complete) {
    // The fields against the 12 bits read off the stream by checkAttempt,
    // unmasked: a field cut short or shifted shows.
    const protocols::ProbeReading& r = probe.reading;
    fuzz::check(frame.bits < (1u << 12));
    fuzz::check(static_cast<std::uint64_t>(r.temperature) == frame.bits >> 5);
    fuzz::check(static_cast<std::uint64_t>(r.positive) == ((frame.bits >> 4) & 1u));
    fuzz::check(static_cast<std::uint64_t>(r.probe_code) == (frame.bits & 15u));
  }
  return 0;
}
