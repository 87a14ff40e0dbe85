#include "protocols/probe.h"

#include "protocols/nominal_frame.h"

namespace protocols {

static_assert(kProbeLayout.totalBits() * 2 == kProbeFrame.dataPulses,
              "one pair of data pulses a bit");

ProbeReading probeReadingFromBits(std::uint64_t bits) {
  ProbeReading r;
  r.temperature = static_cast<int>(fieldValue(kProbeLayout, bits, 0));
  r.positive = static_cast<int>(fieldValue(kProbeLayout, bits, 1));
  r.probe_code = static_cast<int>(fieldValue(kProbeLayout, bits, 2));
  return r;
}

std::uint64_t probeBits(const ProbeReading& reading) {
  return packFields(kProbeLayout, {static_cast<std::uint64_t>(reading.temperature),
                                   static_cast<std::uint64_t>(reading.positive),
                                   static_cast<std::uint64_t>(reading.probe_code)});
}

std::string probeValuesText(std::uint64_t bits) {
  const ProbeReading r = probeReadingFromBits(bits);
  return "temperature " + std::to_string(r.temperature) + " C, positive " + std::to_string(r.positive) +
         ", probe code " + std::to_string(r.probe_code);
}

std::string probeWords(std::uint64_t bits) {
  const ProbeReading r = probeReadingFromBits(bits);
  return std::to_string(r.temperature) + " C, positive " + std::to_string(r.positive) + ", code " +
         std::to_string(r.probe_code);
}

std::string probeJson(std::uint64_t bits) {
  const ProbeReading r = probeReadingFromBits(bits);
  return "\"temperature\":" + std::to_string(r.positive ? r.temperature : -r.temperature) +
         ",\"positive\":" + std::to_string(r.positive) + ",\"code\":" + std::to_string(r.probe_code);
}

ProbeOutcome decodeProbePulses(const unsigned* lengths, std::size_t count,
                               const pulse::PulsePairFormat& format) {
  const pulse::FrameOutcome f = pulse::decodePulsePairs(format, lengths, count);
  ProbeOutcome out{f.state, {}, f.badPulse, f.consumed};
  if (f.state == pulse::FrameState::Complete) out.reading = probeReadingFromBits(f.bits);
  return out;
}

std::vector<unsigned> probeFrame(unsigned temperature, unsigned positive, unsigned probeCode) {
  const ProbeReading r{static_cast<int>(temperature), static_cast<int>(positive),
                       static_cast<int>(probeCode)};
  return pulsePairFrame(kProbeFrame, probeBits(r), static_cast<int>(kProbeLayout.totalBits()));
}

}  // namespace protocols
