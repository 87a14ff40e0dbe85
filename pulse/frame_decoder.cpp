#include "pulse/frame_decoder.h"

#include <algorithm>

#include "pulse/pulse_distance.h"
#include "pulse/pulse_pair.h"
#include "pulse/pulse_width.h"

namespace pulse {

namespace {

// Data LOW windows as the format's levels go, and the class of a length.
int lowClass(const SignalFormat& f, unsigned length) {
  if (f.shortLow.contains(length)) return 0;
  if (f.longLow.contains(length)) return 1;
  return -1;
}

unsigned distance(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

bool overlaps(PulseWindow a, PulseWindow b) { return a.min <= b.max && b.min <= a.max; }

// The clock factors lo..hi at which every data LOW class still fits its
// window: a transmitter that far off is still read.
void clockRange(const SignalFormat& f, double& lo, double& hi) {
  lo = 0;
  hi = 1e9;
  for (const PulseWindow& w : {f.shortLow, f.longLow}) {
    lo = std::max(lo, static_cast<double>(w.min) / middle(w));
    hi = std::min(hi, static_cast<double>(w.max) / middle(w));
  }
}

// The class a LOW has as far as readings the other way go: its data
// window's, or, for a LOW just outside them, the class whose window it is
// nearer. "Just outside" is within the windows stretched twice by that
// clock range (a clock as far off, and jitter as much again): a data LOW
// that jitter pushed out of its window is still data of the frame running
// on, not a gap that ends it. -1 for a LOW no frame holds (a gap, a
// timeout, noise, a lock or pulse of another kind).
int shadowClass(const SignalFormat& f, unsigned length) {
  const int c = lowClass(f, length);
  if (c >= 0) return c;
  double lo, hi;
  clockRange(f, lo, hi);
  lo *= lo;  // that clock, and jitter as much again
  hi *= hi;
  const double t = length;
  const PulseWindow& s = f.shortLow;
  const PulseWindow& l = f.longLow;
  const bool nearShort = t >= s.min * lo && t <= s.max * hi;
  const bool nearLong = t >= l.min * lo && t <= l.max * hi;
  if (nearShort && nearLong) return distance(length, middle(s)) * middle(l) < distance(length, middle(l)) * middle(s) ? 0 : 1;
  if (nearShort) return 0;
  if (nearLong) return 1;
  return -1;
}

// Where a frame's lock could be: a LOW in the lock window, or one in a data
// window that overlaps it and nearer the lock's nominal length than that
// class's. Such a LOW is a lock sent by a clock a few percent off (a probe
// 7 % slow sends its lock at 2915 us, long data at 2675) more than it is
// data: where the real lock misses its window, the frame it opens is still
// there to be read the wrong way.
bool lockLike(const SignalFormat& f, unsigned length) {
  if (f.sync.contains(length)) return true;
  double lo, hi;
  clockRange(f, lo, hi);
  const unsigned lock = middle(f.sync);
  if (length < lock * lo || length > lock * hi) return false;  // no such clock sends its lock that long
  for (const PulseWindow& w : {f.shortLow, f.longLow})
    if (overlaps(f.sync, w) && distance(length, lock) < distance(length, middle(w))) return true;
  return false;
}

// Data LOWs a frame holds: two a bit in a pulse pair, one a bit otherwise.
unsigned dataLows(const SignalFormat& f) { return f.modulation == Modulation::PulsePair ? 2 * f.bits : f.bits; }

constexpr std::uint64_t kEven = 0x5555555555555555ull;  // k even: a pair's first pulse comes next

// The readings of `r` that take a LOW of class `c`.
RunOn taking(const SignalFormat& f, const RunOn& r, int c) {
  RunOn out = r;
  if (f.modulation == Modulation::PulsePair && c == r.lastClass) {
    out.low &= kEven;
    out.high &= kEven;
  }
  return out;
}

}  // namespace

bool locksCanBeData(const SignalFormat& f) {
  if (f.modulation == Modulation::PulseWidth && f.syncHigh.max > 0) return false;
  return overlaps(f.sync, f.shortLow) || overlaps(f.sync, f.longLow);
}

bool continuesFrame(const SignalFormat& f, const RunOn& r, unsigned length) {
  const int c = shadowClass(f, length);
  return c >= 0 && (r.run >= dataLows(f) || taking(f, r, c).any());
}

void takeLow(const SignalFormat& f, RunOn& r, unsigned length) {
  const int c = shadowClass(f, length);
  if (c < 0) {
    // No frame runs through a LOW no data window takes; it may be the lock
    // of one whose lock the windows miss (a clock further off, another
    // transmitter's), read from the LOW after it on.
    r = RunOn{};
    r.afterBoundary = true;
  } else {
    RunOn t = taking(f, r, c);
    r.high = (t.high << 1) | (t.low >> 63);
    r.low = t.low << 1;
    const unsigned n = dataLows(f);  // readings that took a whole frame's data LOWs are over
    // ... and their next repeat's lock is the LOW after this one.
    const bool completes = n < 64 ? ((r.low >> n) & 1) != 0 : n < 128 && ((r.high >> (n - 64)) & 1) != 0;
    const bool opens = r.repeatNext;
    r.repeatNext = completes;
    if (opens) r.low |= 1;
    if (n < 64) {
      r.low &= (std::uint64_t{1} << n) - 1;
      r.high = 0;
    } else if (n < 128) {
      r.high &= (std::uint64_t{1} << (n - 64)) - 1;
    }
    if (r.run < 255) ++r.run;
    if (r.afterBoundary) r.low |= 2;  // the reading opened at the boundary took this LOW
    r.afterBoundary = false;
    r.lastClass = c;
  }
  if (lockLike(f, length)) r.low |= 1;
}

FrameState FrameDecoder::feed(int level, unsigned micros) {
  if (isFinished(state)) return state;
  const bool low = (format->inverted ? level ^ 1 : level) == kLow;
  const bool kept = low && locksCanBeData(*format);
  lockRefused = false;
  if (kept) {
    runOnBefore = runOn;
    if (state == FrameState::SeekingLock && format->sync.contains(micros) && continuesFrame(*format, runOn, micros)) {
      lockRefused = true;
      ++refusedLocks;
    }
    takeLow(*format, runOn, micros);
  }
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

FrameDecoder FrameDecoder::next() const {
  FrameDecoder n(*format);
  n.refusedLocks = refusedLocks;
  if (state != FrameState::Complete) {
    n.runOn = runOn;
    n.runOnBefore = runOnBefore;
  } else {
    n.runOn.afterBoundary = n.runOnBefore.afterBoundary = false;
  }
  // A completed frame's end is a boundary; a sync-delimited one ended at a
  // LOW after it, which feedAgain gives the next attempt.
  return n;
}

FrameState FrameDecoder::feedAgain(int level, unsigned micros) {
  runOn = runOnBefore;
  return feed(level, micros);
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
