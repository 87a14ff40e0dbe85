#include "pulse/frame_decoder.h"

#include "pulse/pulse_distance.h"
#include "pulse/pulse_pair.h"
#include "pulse/pulse_width.h"

namespace pulse {

FrameState FrameDecoder::feed(int level, unsigned micros) {
  if (isFinished(state)) return state;
  switch (format->modulation) {
    case Modulation::PulsePair:
      feedPulsePair(*this, level, micros);
      break;
    case Modulation::PulseDistance:
      feedPulseDistance(*this, level, micros);
      break;
    case Modulation::PulseWidth:
      feedPulseWidth(*this, level, micros);
      break;
  }
  return state;
}

bool endOfFrame(FrameDecoder& d, int level, unsigned length) {
  if (!d.trailing) return false;
  const SignalFormat& f = *d.format;
  if (level != kLow) {
    // A sync's own HIGH, where the format has one, ends the frame: its LOW
    // may look like data (rc-switch's protocol 6). Any other HIGH is the
    // mark before the LOW that ends it.
    if (f.syncHigh.max > 0 && f.syncHigh.contains(length)) {
      d.endOpensNext = true;
      d.state = FrameState::Complete;
    }
    return true;
  }
  if (f.shortLow.contains(length) || f.longLow.contains(length)) {
    d.badPulse = length;
    d.badLevel = f.inverted ? level ^ 1 : level;
    d.runsOn = true;
    d.state = FrameState::BadPulse;
  } else {
    d.endOpensNext = true;
    d.state = FrameState::Complete;
  }
  return true;
}

FrameOutcome decodeLowPulses(const SignalFormat& format, const unsigned* lengths, std::size_t count) {
  FrameDecoder d(format);
  std::size_t i = 0;
  while (i < count && !isFinished(d.state)) d.feedLow(lengths[i++]);
  return FrameOutcome{d.state, d.bits, d.badPulse, i};
}

std::vector<Span> encodeFrame(const SignalFormat& format, std::uint64_t bits) {
  std::vector<Span> out;
  switch (format.modulation) {
    case Modulation::PulsePair:
      encodePulsePair(format, bits, out);
      break;
    case Modulation::PulseDistance:
      encodePulseDistance(format, bits, out);
      break;
    case Modulation::PulseWidth:
      encodePulseWidth(format, bits, out);
      break;
  }
  if (format.inverted)
    for (Span& s : out) s.level ^= 1;
  return out;
}

std::vector<unsigned> encodeLowPulses(const SignalFormat& format, std::uint64_t bits) {
  std::vector<unsigned> lows;
  for (const Span& s : encodeFrame(format, bits))
    if (s.level == kLow) lows.push_back(s.micros);
  return lows;
}

}  // namespace pulse
