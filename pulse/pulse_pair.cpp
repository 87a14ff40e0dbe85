/*
 * Decodes pulse pairs from timed levels and encodes them back. The feeding half advances the
 * caller's FrameDecoder by one LOW per call, and the encoding half emits the middle of the same
 * windows the decoder tests.
 */
#include "pulse/pulse_pair.h"

namespace pulse {

void feedPulsePair(FrameDecoder& d, int level, unsigned length) {
  if (level != kLow) return;
  const SignalFormat& f = *d.format;
  if (d.state == FrameState::SeekingLock) {
    if (f.sync.contains(length) && !d.lockRefused) d.state = FrameState::Reading;
    return;
  }

  int pulseClass;
  if (f.shortLow.contains(length)) {
    pulseClass = 0;
  } else if (f.longLow.contains(length)) {
    pulseClass = 1;
  } else {
    d.badPulse = length;
    d.badLevel = kLow;
    d.state = FrameState::BadPulse;
    return;
  }

  // An odd index closes a pair: classes 1, 0 append a 1 and 0, 1 append a 0. Equal classes end the
  // frame before bits or index change.
  if (d.index % 2 == 1) {
    if (pulseClass == d.previousClass) {
      d.state = FrameState::PairMismatch;
      return;
    }
    d.bits = (d.bits << 1) | static_cast<std::uint64_t>(d.previousClass);
  }
  d.previousClass = pulseClass;
  // The index counts pulses, not bits: with 24 bits the 48th pulse completes the frame.
  if (static_cast<unsigned>(++d.index) == 2 * f.bits) d.state = FrameState::Complete;
}

void encodePulsePair(const SignalFormat& f, std::uint64_t bits, std::vector<Span>& out) {
  const unsigned shortPulse = middle(f.shortLow);
  const unsigned longPulse = middle(f.longLow);
  out.push_back({kLow, middle(f.sync)});
  for (int i = static_cast<int>(f.bits) - 1; i >= 0; --i) {
    const bool one = (bits >> i) & 1u;
    out.push_back({kLow, one ? longPulse : shortPulse});
    out.push_back({kLow, one ? shortPulse : longPulse});
  }
}

}  // namespace pulse
