#include "pulsecap/scale_search.h"

#include <algorithm>

#include "pulse/pulse_scale.h"

namespace pulsecap {
namespace {

// Whether a data window of `f` for LOW pulses takes `length`.
bool dataTakes(const pulse::SignalFormat& f, unsigned length) {
  for (const pulse::Band& b : pulse::dataBands(f, pulse::kLow))
    if (b.window.contains(length)) return true;
  return false;
}

// The band of `f` a natural frame's pulse `j` was counted in: the sync for
// the first, else the first LOW data window that takes it.
std::size_t bandOf(const pulse::SignalFormat& f, std::size_t j, unsigned length) {
  if (j == 0) return 0;
  const std::vector<pulse::Band> all = pulse::bands(f);
  std::size_t last = 0;
  for (std::size_t b = 1; b < all.size(); ++b) {
    if (all[b].level != pulse::kLow) continue;
    last = b;
    if (all[b].window.contains(length)) return b;
  }
  return last;
}

}  // namespace

bool ScaleSearch::isVouch(const Open& o, const FoundFrame& f) {
  return o.vouches && o.waiting.lockEnd == f.lockEnd && o.waiting.end == f.end;
}

ScaleSearch::ScaleSearch(const protocols::Protocol& protocol) : protocol_(protocol) {
  for (int h = kScaleMin; h <= kScaleMax; ++h) {
    Scale s;
    s.format = pulse::scaledFormat(protocol.format, h / 100.0);
    scales_.push_back(std::move(s));
    ScaleResult r;
    r.hundredths = h;
    results_.push_back(r);
  }
  isActive_.assign(scales_.size(), 0);
  // The lock windows grow with the scale: the smallest and the largest.
  lockMin_ = scales_.front().format.sync.min;
  lockMax_ = scales_.back().format.sync.max;
  runOnKept_ = pulse::locksCanBeData(protocol.format);
}

bool ScaleSearch::isBoundaryEverywhere(unsigned length) {
  constexpr std::size_t kMemo = 1 << 16;
  if (length < boundaryEverywhere_.size() && boundaryEverywhere_[length] != 0) return boundaryEverywhere_[length] == 1;
  // A boundary whatever came before: from a fresh state and from one with
  // readings under way, the LOW leaves the fresh state.
  const pulse::RunOn fresh{};
  const auto isFresh = [&](const pulse::RunOn& r) {
    return r.low == fresh.low && r.high == fresh.high && r.lastClass == fresh.lastClass &&
           r.afterBoundary == fresh.afterBoundary && r.repeatNext == fresh.repeatNext && r.run == fresh.run;
  };
  bool everywhere = true;
  for (const Scale& sc : scales_) {
    pulse::RunOn a{}, b{};
    b.low = ~std::uint64_t{0};
    b.high = ~std::uint64_t{0};
    b.lastClass = 0;
    b.afterBoundary = false;
    b.repeatNext = true;
    b.run = 5;
    pulse::takeLow(sc.format, a, length);
    pulse::takeLow(sc.format, b, length);
    if (!isFresh(a) || !isFresh(b)) {
      everywhere = false;
      break;
    }
  }
  if (length < kMemo) {
    if (boundaryEverywhere_.size() <= length) boundaryEverywhere_.resize(std::min<std::size_t>(kMemo, 2 * (length + 1)), 0);
    boundaryEverywhere_[length] = everywhere ? 1 : 2;
  }
  return everywhere;
}

void ScaleSearch::judge(std::size_t s, const FoundFrame& f, bool framed) {
  ScaleResult& r = results_[s];
  if (framed) {
    ++r.framed;
    if (r.sample.size() < kKeptFrames) r.sample.push_back(f);
  } else {
    if (r.cut == 0) r.cutExample = f.bits;
    ++r.cut;
  }
}

void ScaleSearch::take(const Pulse& p) {
  const unsigned length = p.length;
  if (runOnKept_ && isBoundaryEverywhere(length)) {
    // Most LOWs of a long recording (noise, gaps) end whatever ran on at
    // every scale alike: set each scale's state once, not at every such LOW.
    if (!allFresh_) {
      for (Scale& sc : scales_) {
        sc.runOn = pulse::RunOn{};
        sc.refused = false;
      }
      allFresh_ = true;
    }
  } else if (runOnKept_) {
    allFresh_ = false;
    for (Scale& sc : scales_) {
      sc.refused = sc.format.sync.contains(length) && pulse::continuesFrame(sc.format, sc.runOn, length);
      pulse::takeLow(sc.format, sc.runOn, length);
    }
  }
  // The scales with something under way take the pulse first.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < active_.size(); ++k) {
    const std::size_t s = active_[k];
    Scale& sc = scales_[s];
    const pulse::SignalFormat& f = sc.format;
    if (sc.inTail) {
      // Pulses after a decoded frame whose first was a data pulse: one
      // that is none ends the tail, and the data pulses before it were
      // another transmitter's lock and data (or a lone pulse); a run of
      // kTailRun is a train running on, which cuts the frame unless the
      // attempt opened at its first pulse decodes.
      bool vouched = false;
      for (const Open& o : sc.open) vouched = vouched || isVouch(o, sc.tailFrame);
      if (!dataTakes(f, length)) {
        sc.inTail = false;
        for (Open& o : sc.open)
          if (isVouch(o, sc.tailFrame)) o.vouches = false;
        judge(s, sc.tailFrame, true);
      } else if (++sc.tailRun >= kTailRun) {
        sc.inTail = false;  // the vouching attempt, if any, decides
        if (!vouched) judge(s, sc.tailFrame, false);
      }
    }
    if (sc.pending) {
      // The pulse after a decoded frame: a gap, or a data pulse, where the
      // pulse after it decides (and a lock's attempt may vouch first).
      sc.pending = false;
      if (!dataTakes(f, length)) {
        judge(s, sc.pendingFrame, true);
      } else {
        sc.inTail = true;
        sc.tailRun = 1;
        sc.tailFrame = sc.pendingFrame;
        if (f.sync.contains(length)) {
          sc.vouchNext = true;  // the attempt opened at this pulse, below
          sc.vouchFrame = sc.pendingFrame;
        }
      }
    }
    for (std::size_t i = 0; i < sc.open.size();) {
      Open& o = sc.open[i];
      o.decoder.feedLow(length);
      if (o.frame.natural) o.lengths.push_back(length);
      if (!pulse::isFinished(o.decoder.state)) {
        ++i;
        continue;
      }
      const bool decoded = o.decoder.state == pulse::FrameState::Complete;
      // A sync-delimited frame ends at the LOW after it, which its decoder
      // has checked is no data LOW: framed already, and that LOW is the
      // next attempt's to take.
      const bool endedAfter = decoded && o.decoder.endOpensNext;
      if (endedAfter && o.frame.natural) o.lengths.pop_back();
      // A frame it vouches for: decoded, framed; failed, cut once the run
      // after the frame is long enough, which the tail decides while under
      // way (a pulse no data window takes drops the vouch).
      if (o.vouches) {
        const bool tailOpen = sc.inTail && isVouch(o, sc.tailFrame);
        if (decoded) {
          sc.inTail = sc.inTail && !tailOpen;
          judge(s, o.waiting, true);
        } else if (!tailOpen) {
          judge(s, o.waiting, false);
        }
      }
      if (decoded) {
        // The end of a frame read is a boundary: nothing runs on through it.
        sc.runOn = pulse::RunOn{};
        sc.runOn.afterBoundary = false;
        allFresh_ = false;
        o.frame.bits = o.decoder.bits;
        o.frame.end = p.end;
        ScaleResult& r = results_[s];
        if (o.frame.natural) {
          ++r.naturalFrames;
          if (r.naturalValues.size() < kKeptValues) r.naturalValues.push_back(o.frame.bits);
          for (std::size_t j = 0; j < o.lengths.size(); ++j) {
            const std::size_t c = bandOf(f, j, o.lengths[j]);
            r.sums[c] += o.lengths[j];
            ++r.counts[c];
          }
        }
        if (endedAfter) {
          judge(s, o.frame, true);
        } else {
          // One frame ends on a pulse at one scale: its lock is its own.
          sc.pending = true;
          sc.pendingFrame = o.frame;
        }
      }
      if (o.frame.natural) {
        // The receiver's next search starts after this pulse, or at it when
        // it ended a frame it is not part of.
        sc.naturalBusy = false;
        sc.naturalEndedAt = endedAfter ? 0 : pulses_;
      }
      sc.open[i] = std::move(sc.open.back());
      sc.open.pop_back();
    }
    if (!sc.open.empty() || sc.pending || sc.vouchNext || sc.inTail) {
      active_[kept++] = s;
    } else {
      isActive_[s] = 0;
    }
  }
  active_.resize(kept);

  // Attempts start at this pulse at every scale whose lock window takes it:
  // the windows grow with the scale, so those scales are one run, found by
  // halving.
  if (length == 0) return;
  std::size_t a = 0, b = scales_.size();
  while (a < b) {  // the first scale whose lock window reaches the length
    const std::size_t m = (a + b) / 2;
    if (scales_[m].format.sync.max < length) a = m + 1; else b = m;
  }
  const std::size_t lo = a;
  b = scales_.size();
  while (a < b) {  // one past the last whose lock window starts within it
    const std::size_t m = (a + b) / 2;
    if (scales_[m].format.sync.min <= length) a = m + 1; else b = m;
  }
  for (std::size_t s = lo; s < a; ++s) {
    Scale& sc = scales_[s];
    if (sc.refused) {
      sc.vouchNext = false;  // no attempt here: the next pulse decides
      continue;
    }
    Open o{pulse::FrameDecoder(sc.format), FoundFrame{}, {}, sc.vouchNext, sc.vouchFrame};
    sc.vouchNext = false;
    o.decoder.feedLow(length);
    if (o.decoder.state != pulse::FrameState::Reading) {
      // The LOW opens no frame of this protocol (its sync is a HIGH of the
      // line, an inverted one): no attempt; the next pulse decides.
      continue;
    }
    o.frame.lockEnd = p.end;
    if (!sc.naturalBusy && sc.naturalEndedAt != pulses_) {
      sc.naturalBusy = true;
      o.frame.natural = true;
      o.lengths.assign(1, length);
    }
    sc.open.push_back(std::move(o));
    if (!isActive_[s]) {
      isActive_[s] = 1;
      active_.push_back(s);
    }
  }
}

void ScaleSearch::finish() {
  for (std::size_t s = 0; s < scales_.size(); ++s) {
    Scale& sc = scales_[s];
    // A frame at the very end of the recording has nothing after it.
    if (sc.pending) judge(s, sc.pendingFrame, true);
    if (sc.inTail && std::none_of(sc.open.begin(), sc.open.end(), [&](const Open& o) { return isVouch(o, sc.tailFrame); }))
      judge(s, sc.tailFrame, true);
    sc.pending = false;
    sc.inTail = false;
    for (const Open& o : sc.open)
      if (o.vouches) judge(s, o.waiting, true);  // cut short by the end, not by a pulse
    sc.open.clear();
  }
  active_.clear();
}

}  // namespace pulsecap
