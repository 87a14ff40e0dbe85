/*
 * Joins the probe's field table to the pulse coder: received pulses become bits, then a
 * ProbeReading, and probeFrame goes the other way. The indices 0, 1 and 2 follow the order of
 * kProbeFields, so a change there must be made in both directions here.
 */
#include "protocols/probe.h"

namespace protocols {

static_assert(kProbeLayout.totalBits() == kProbeFrame.bits, "the layout fills the frame");

ProbeReading probeReadingFromBits(std::uint64_t bits) {
  ProbeReading r;
  r.temperature = static_cast<int>(fieldValue(kProbeLayout, bits, 0));
  r.positive = static_cast<int>(fieldValue(kProbeLayout, bits, 1));
  r.probe_code = static_cast<int>(fieldValue(kProbeLayout, bits, 2));
  return r;
}

// Temperature 21, positive 1, code 5 pack to 693; a temperature of 130 is cut to 7 bits and
// becomes 2.
std::uint64_t probeBits(const ProbeReading& reading) {
  return packFields(kProbeLayout, {static_cast<std::uint64_t>(reading.temperature),
                                   static_cast<std::uint64_t>(reading.positive),
                                   static_cast<std::uint64_t>(reading.probe_code)});
}

ProbeOutcome decodeProbePulses(const unsigned* lengths, std::size_t count, const pulse::SignalFormat& format) {
  const pulse::FrameOutcome f = pulse::decodeLowPulses(format, lengths, count);
  ProbeOutcome out{f.state, {}, f.badPulse, f.consumed};
  // Otherwise the reading stays all zeros, so state must be checked first.
  if (f.state == pulse::FrameState::Complete) out.reading = probeReadingFromBits(f.bits);
  return out;
}

std::vector<unsigned> probeFrame(unsigned temperature, unsigned positive, unsigned probeCode) {
  const ProbeReading r{static_cast<int>(temperature), static_cast<int>(positive), static_cast<int>(probeCode)};
  return pulse::encodeLowPulses(kProbeFrame, probeBits(r));
}

}  // namespace protocols
