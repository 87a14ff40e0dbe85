#include "pulse/pulse_width.h"

namespace pulse {
namespace {

void fail(FrameDecoder& d, int level, unsigned length) {
  d.badPulse = length;
  d.badLevel = level;
  d.state = FrameState::BadPulse;
}

}  // namespace

void feedPulseWidth(FrameDecoder& d, int lineLevel, unsigned length) {
  const SignalFormat& f = *d.format;
  const int level = f.inverted ? lineLevel ^ 1 : lineLevel;
  if (d.state == FrameState::SeekingLock) {
    // With a sync-high window, a sync LOW counts only after a HIGH in it,
    // or after no HIGH at all (a LOW pulse timer's spans).
    const bool checked = f.syncHigh.max > 0;
    if (level != kLow) {
      d.syncHighSeen = !checked || f.syncHigh.contains(length);
      d.markSeen = true;
      return;
    }
    const bool after = !d.markSeen || d.syncHighSeen;
    d.markSeen = false;
    d.syncHighSeen = false;
    if (f.sync.contains(length) && (!checked || after) && !d.lockRefused) d.state = FrameState::Reading;
    return;
  }
  if (endOfFrame(d, level, length)) return;
  if (level != kLow) {
    // Two HIGHs of a bit in a row: the spans are one level of the line only
    // (a LOW pulse timer on an inverted line), and no frame can complete.
    if (d.markSeen) return fail(d, lineLevel, length);
    if (f.shortHigh.contains(length)) {
      d.previousClass = 0;
    } else if (f.longHigh.contains(length)) {
      d.previousClass = 1;
    } else {
      return fail(d, lineLevel, length);
    }
    d.markSeen = true;
    ++d.index;
    return;
  }
  // The LOW completes the period: short after a long HIGH, long after a
  // short one. Fed LOWs alone (a LOW pulse timer), the LOW says the bit.
  int bit;
  if (d.markSeen) {
    bit = d.previousClass;
    if (!(bit == 1 ? f.shortLow : f.longLow).contains(length)) return fail(d, lineLevel, length);
  } else if (f.shortLow.contains(length)) {
    bit = 1;
  } else if (f.longLow.contains(length)) {
    bit = 0;
  } else {
    return fail(d, lineLevel, length);
  }
  d.markSeen = false;
  ++d.index;
  d.bits = (d.bits << 1) | static_cast<std::uint64_t>(bit);
  if (++d.bitCount == f.bits) d.trailing = true;
}

void encodePulseWidth(const SignalFormat& f, std::uint64_t bits, std::vector<Span>& out) {
  const unsigned syncMark = middle(f.syncHigh.max > 0 ? f.syncHigh : f.shortHigh);
  out.push_back({kHigh, syncMark});
  out.push_back({kLow, middle(f.sync)});
  for (int i = static_cast<int>(f.bits) - 1; i >= 0; --i) {
    const bool one = (bits >> i) & 1u;
    out.push_back({kHigh, middle(one ? f.longHigh : f.shortHigh)});
    out.push_back({kLow, middle(one ? f.shortLow : f.longLow)});
  }
  out.push_back({kHigh, syncMark});  // the next sync's mark ends the last LOW
}

}  // namespace pulse
