/*
 * A state machine that first hunts for a lock, then classifies pulses and folds each pair into one
 * bit. The batch function builds a fresh decoder and pushes lengths through it until it finishes
 * or the input runs out.
 */
#include "pulse/pulse_pair_decoder.h"

namespace pulse {

FrameState feedPulse(PulsePairDecoder& d, unsigned length) {
  switch (d.state) {
    case FrameState::SeekingLock:
      if (d.format->lock.contains(length)) d.state = FrameState::Reading;
      return d.state;
    case FrameState::Reading:
      break;
    default:
      return d.state;
  }

  int pulseClass;
  if (d.format->shortPulse.contains(length)) {
    pulseClass = 0;
  } else if (d.format->longPulse.contains(length)) {
    pulseClass = 1;
  } else {
    d.badPulse = length;
    return d.state = FrameState::BadPulse;
  }

  if (d.index % 2 == 1) {
    // Returning here leaves bits holding just the pairs before the mismatch.
    if (pulseClass == d.previousClass) return d.state = FrameState::PairMismatch;
    d.bits = (d.bits << 1) | static_cast<std::uint64_t>(d.previousClass);
  }
  d.previousClass = pulseClass;
  if (++d.index == d.format->dataPulses) d.state = FrameState::Complete;
  return d.state;
}

FrameOutcome decodePulsePairs(const PulsePairFormat& format, const unsigned* lengths,
                              std::size_t count) {
  PulsePairDecoder d(format);
  std::size_t i = 0;
  while (i < count && !isFinished(d.state)) feedPulse(d, lengths[i++]);
  // The count includes pulses skipped before the lock: one stray pulse, the lock and two data
  // pulses give 4.
  return FrameOutcome{d.state, d.bits, d.badPulse, i};
}

}  // namespace pulse
