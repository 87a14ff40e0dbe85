/*
 * Reads and writes frames whose bits are the lengths of LOW gaps between equal HIGH marks.
 * Decoding waits for the sync, shifts in one bit per gap, then holds the frame as trailing until a
 * later span settles it.
 */
#include "pulse/pulse_distance.h"

namespace pulse {

void feedPulseDistance(FrameDecoder& d, int level, unsigned length) {
  const SignalFormat& f = *d.format;
  if (d.state == FrameState::SeekingLock) {
    if (level == kLow && f.sync.contains(length) && !d.lockRefused) d.state = FrameState::Reading;
    return;
  }
  if (endOfFrame(d, level, length)) return;
  int bit;
  if (level != kLow) {
    if (f.shortHigh.contains(length)) {
      // Marks count in index but not in bitCount, which alone decides when the frame is full.
      ++d.index;
      return;
    }
    bit = -1;
  } else if (f.shortLow.contains(length)) {
    bit = 0;
  } else if (f.longLow.contains(length)) {
    bit = 1;
  } else {
    bit = -1;
  }
  if (bit < 0) {
    d.badPulse = length;
    d.badLevel = level;
    d.state = FrameState::BadPulse;
    return;
  }
  ++d.index;
  // Gaps long, short, long take bits from 0 through 1 and 2 to 5.
  d.bits = (d.bits << 1) | static_cast<std::uint64_t>(bit);
  if (++d.bitCount == f.bits) d.trailing = true;
}

void encodePulseDistance(const SignalFormat& f, std::uint64_t bits, std::vector<Span>& out) {
  const unsigned mark = middle(f.shortHigh);
  out.push_back({kHigh, mark});
  out.push_back({kLow, middle(f.sync)});
  for (int i = static_cast<int>(f.bits) - 1; i >= 0; --i) {
    out.push_back({kHigh, mark});
    out.push_back({kLow, middle((bits >> i) & 1u ? f.longLow : f.shortLow)});
  }
  out.push_back({kHigh, mark});  // the mark that ends the last gap
}

}  // namespace pulse
