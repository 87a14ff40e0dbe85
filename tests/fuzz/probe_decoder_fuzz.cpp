// Fuzzes the probe frame decoder with arbitrary pulse streams.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/pulse_stream.h"
#include "thermowatch/probe_frame.h"
#include "tools/frame_pulses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned> pulses = fuzz::pulsesFrom(data, size);
  const pulse::FrameOutcome frame = fuzz::checkAttempt(thermowatch::kProbeFrame, pulses);

  const thermowatch::ProbeOutcome probe = thermowatch::decodeProbePulses(pulses.data(), pulses.size());
  fuzz::check(probe.state == frame.state && probe.consumed == frame.consumed);
  if (probe.state == pulse::FrameState::Complete) {
    const thermowatch::ProbeReading& r = probe.reading;
    fuzz::check(r.temperature >= 0 && r.temperature <= 127);
    fuzz::check(r.positive == 0 || r.positive == 1);
    fuzz::check(r.probe_code >= 0 && r.probe_code <= 15);
    // The same values sent at nominal lengths decode to themselves.
    const auto again = pulsegen::probeFrame(r.temperature, r.positive, r.probe_code);
    const auto back = thermowatch::decodeProbePulses(again.data(), again.size());
    fuzz::check(back.reading.temperature == r.temperature && back.reading.positive == r.positive &&
                back.reading.probe_code == r.probe_code);
  }
  return 0;
}
