#include "pulsecap/frame_analysis.h"


namespace pulsecap {
namespace {

// How `t` misses `w`: "352 above short 501–1499".
std::string missed(unsigned t, const char* name, pulse::PulseWindow w) {
  // Expects t outside the window, for inside it the unsigned difference would wrap. 1600 against
  // short 501–1499 gives "101 above short 501–1499".
  const unsigned by = t < w.min ? w.min - t : t - w.max;
  return std::to_string(by) + (t < w.min ? " below " : " above ") + name + " " + windowText(w);
}

}  // namespace

std::string windowText(pulse::PulseWindow w) {
  return std::to_string(w.min) + "\u2013" + std::to_string(w.max);
}

std::string bandsText(const pulse::SignalFormat& format) {
  std::string text;
  for (const pulse::Band& b : pulse::bands(format))
    text += (text.empty() ? "" : ", ") + std::string(b.name) + " " + windowText(b.window);
  return text;
}

bool AttemptTracker::feed(const Pulse& p, Attempt& done) {
  const unsigned before = previous_;
  if (p.level != pulse::kLow) {
    if (!readsHighs(format_)) return false;
  } else {
    previous_ = p.length;
  }
  if (decoder_.state == pulse::FrameState::SeekingLock) {
    decoder_.feed(p.level, p.length);
    if (decoder_.state == pulse::FrameState::Reading) current_ = Attempt{p.end, false, 0, ""};
    return false;
  }
  decoder_.feed(p.level, p.length);
  const pulse::FrameDecoder& d = decoder_;
  switch (d.state) {
    case pulse::FrameState::Complete: {
      const std::string rule = protocol_ ? protocols::refusal(*protocol_, d.bits) : "";
      if (!rule.empty()) {
        current_.why = "frame refused: " + rule;
        break;
      }
      current_.decoded = true;
      current_.bits = d.bits;
      const bool again = streak_ > 0 && d.bits == last_ && current_.at <= lastEnd_ + kRepeatMicros;
      streak_ = again ? streak_ + 1 : 1;
      last_ = d.bits;
      lastEnd_ = p.end;
      current_.repeat = streak_;
      const unsigned needed = protocol_ ? protocol_->confirmations : 1;
      current_.counts = needed <= 1 || streak_ == needed;
      break;
    }
    case pulse::FrameState::BadPulse: {
      if (d.runsOn) {
        current_.why = "the frame runs on past its " + std::to_string(format_.bits) + " bits (pulse " +
                       std::to_string(d.index) + ": " + std::to_string(d.badPulse) +
                       " us, a data pulse): a longer code, or another protocol's frame";
        break;
      }
      // The next frame's sync (its LOW, or the long HIGH before it) where a
      // data pulse was due, after whole bits: a shorter code than the
      // protocol's, not a bad pulse.
      const pulse::Band* sync = nullptr;
      const std::vector<pulse::Band> all = pulse::bands(format_);
      for (std::size_t k = 0; k < all.size(); ++k)
        if ((k == 0 || std::string(all[k].name) == "sync high") && all[k].level == d.badLevel &&
            all[k].window.contains(d.badPulse))
          sync = &all[k];
      if (d.index >= 2 && sync != nullptr) {
        current_.why = "pulse " + std::to_string(d.index) + ": " + std::to_string(d.badPulse) + " us, a " +
                       sync->name + " after " + std::to_string(d.index / 2) + " bits: a code of " +
                       std::to_string(d.index / 2) + " bits, where a frame holds " + std::to_string(format_.bits);
        break;
      }
      std::string misses;
      for (const pulse::Band& b : pulse::dataBands(format_, d.badLevel))
        misses += (misses.empty() ? "" : ", ") + missed(d.badPulse, b.name, b.window);
      current_.why = "pulse " + std::to_string(d.index) + ": " + std::to_string(d.badPulse) + " us, " +
                     (d.badPulse == 0 ? "a timeout: no edge for a second" : misses);
      break;
    }
    case pulse::FrameState::PairMismatch:
      current_.why = "pair " + std::to_string(d.index / 2) + " (pulses " + std::to_string(d.index - 1) + ", " +
                     std::to_string(d.index) + "): both " + (d.previousClass ? "long" : "short") + " (" +
                     std::to_string(before) + ", " + std::to_string(p.length) + " us)";
      break;
    default:
      return false;
  }
  done = current_;
  const bool opensNext = d.endOpensNext;
  decoder_ = decoder_.next();
  if (opensNext) {
    // The LOW that ended a sync-delimited frame may be the next one's sync.
    decoder_.feedAgain(p.level, p.length);
    if (decoder_.state == pulse::FrameState::Reading) current_ = Attempt{p.end, false, 0, ""};
  }
  return true;
}

bool AttemptTracker::finish(Attempt& done) {
  if (decoder_.state != pulse::FrameState::Reading) return false;
  const int index = decoder_.index;
  // The index is that of the pulse waited for: at 5, pulses 0 to 4 were read and the text says 4.
  current_.why = index == 0 ? std::string("the recording ends right after the lock pulse")
                            : "the recording ends after pulse " + std::to_string(index - 1) + " of the frame";
  done = current_;
  decoder_ = decoder_.next();
  return true;
}

std::vector<Attempt> attempts(const pulse::SignalFormat& f, const std::vector<Pulse>& pulses) {
  std::vector<Attempt> out;
  AttemptTracker tracker(f);
  Attempt a;
  for (const Pulse& p : pulses)
    if (tracker.feed(p, a)) out.push_back(a);
  if (tracker.finish(a)) out.push_back(a);
  return out;
}

}  // namespace pulsecap
