#include "pulsecap/frame_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gpio/board.h"
#include "pulse/pulse_in.h"
#include "pulse/pulse_scale.h"

namespace pulsecap {
namespace {

bool ended = false;
void replayEnded() { ended = true; }

// How `t` misses `w`: "352 above short 501–1499".
std::string missed(unsigned t, const char* name, pulse::PulseWindow w) {
  const unsigned by = t < w.min ? w.min - t : t - w.max;
  return std::to_string(by) + (t < w.min ? " below " : " above ") + name + " " + windowText(w);
}

unsigned median(std::vector<unsigned> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

std::string windowText(pulse::PulseWindow w) {
  return std::to_string(w.min) + "\u2013" + std::to_string(w.max);
}

std::vector<Pulse> receivedPulses(const std::vector<recording::PulsePair>& recording) {
  ended = false;
  board::onReplayEnd(replayEnded);
  board::startReplay(recording, board::ReplayClock::Virtual, board::Timing::Edge);
  std::vector<Pulse> pulses;
  for (;;) {
    const int t = pulse::pulseIn(0, board::LOW, 1000000);
    if (ended) break;
    pulses.push_back({static_cast<unsigned>(t), board::replayTime()});
  }
  board::onReplayEnd(nullptr);
  return pulses;
}

bool AttemptTracker::feed(const Pulse& p, Attempt& done) {
  const unsigned before = previous_;
  previous_ = p.length;
  if (decoder_.state == pulse::FrameState::SeekingLock) {
    feedPulse(decoder_, p.length);
    if (decoder_.state == pulse::FrameState::Reading) current_ = Attempt{p.end, false, 0, ""};
    return false;
  }
  feedPulse(decoder_, p.length);
  const pulse::PulsePairDecoder& d = decoder_;
  switch (d.state) {
    case pulse::FrameState::Complete:
      current_.decoded = true;
      current_.bits = d.bits;
      break;
    case pulse::FrameState::BadPulse:
      current_.why = "pulse " + std::to_string(d.index) + ": " + std::to_string(d.badPulse) + " us, " +
                     (d.badPulse == 0 ? "a timeout: no edge for a second"
                                      : missed(d.badPulse, "short", format_.shortPulse) + ", " +
                                            missed(d.badPulse, "long", format_.longPulse));
      break;
    case pulse::FrameState::PairMismatch:
      current_.why = "pair " + std::to_string(d.index / 2) + " (pulses " + std::to_string(d.index - 1) + ", " +
                     std::to_string(d.index) + "): both " + (d.previousClass ? "long" : "short") + " (" +
                     std::to_string(before) + ", " + std::to_string(p.length) + " us)";
      break;
    default:
      return false;
  }
  done = current_;
  decoder_ = pulse::PulsePairDecoder(format_);
  return true;
}

bool AttemptTracker::finish(Attempt& done) {
  if (decoder_.state != pulse::FrameState::Reading) return false;
  const int index = decoder_.index;
  current_.why = index == 0 ? std::string("the recording ends right after the lock pulse")
                            : "the recording ends after pulse " + std::to_string(index - 1) + " of the frame";
  done = current_;
  decoder_ = pulse::PulsePairDecoder(format_);
  return true;
}

std::vector<Attempt> attempts(const pulse::PulsePairFormat& f, const std::vector<Pulse>& pulses) {
  std::vector<Attempt> out;
  AttemptTracker tracker(f);
  Attempt a;
  for (const Pulse& p : pulses)
    if (tracker.feed(p, a)) out.push_back(a);
  if (tracker.finish(a)) out.push_back(a);
  return out;
}

ScaleHint suggestScale(const protocols::Protocol& protocol, const std::vector<Pulse>& pulses) {
  auto decodedAt = [&](double factor) {
    const pulse::PulsePairFormat f = pulse::scaledFormat(protocol.format, factor);
    int n = 0;
    for (const Attempt& a : attempts(f, pulses)) n += a.decoded;
    return n;
  };
  // The factors, in hundredths, that decode the most frames, within the
  // 20% an RC oscillator may drift: wider, one protocol's frames start to
  // pass for the other's.
  const int atOne = decodedAt(1.0);
  int best = atOne, from = 100, to = 100;
  for (int h = 80; h <= 120; ++h) {
    const int n = decodedAt(h / 100.0);
    if (n > best) {
      best = n;
      from = to = h;
    } else if (n == best && n > atOne && to == h - 1) {
      to = h;
    }
  }
  ScaleHint hint;
  if (best == atOne) return hint;

  // Between them, the one the decoded frames' medians point to: each class's
  // median against its window's centre.
  const double middle = (from + to) / 200.0;
  const pulse::PulsePairFormat f = pulse::scaledFormat(protocol.format, middle);
  std::vector<unsigned> classes[3];  // lock, short, long
  pulse::PulsePairDecoder d(f);
  std::vector<unsigned> frame;
  for (const Pulse& p : pulses) {
    const pulse::FrameState before = d.state;
    feedPulse(d, p.length);
    if (before == pulse::FrameState::SeekingLock && d.state != before) frame.clear();
    if (d.state != pulse::FrameState::SeekingLock) frame.push_back(p.length);
    if (d.state == pulse::FrameState::Complete) {
      classes[0].push_back(frame[0]);
      for (std::size_t k = 1; k < frame.size(); ++k)
        classes[f.shortPulse.contains(frame[k]) ? 1 : 2].push_back(frame[k]);
    }
    if (pulse::isFinished(d.state)) d = pulse::PulsePairDecoder(f);
  }
  const char* names[3] = {"lock", "short", "long"};
  const pulse::PulseWindow windows[3] = {protocol.format.lock, protocol.format.shortPulse,
                                         protocol.format.longPulse};
  std::vector<double> ratios;
  for (int c = 0; c < 3; ++c) {
    if (classes[c].empty()) continue;
    const unsigned m = median(classes[c]);
    const pulse::PulseWindow w = windows[c];
    ratios.push_back(m / ((w.min + w.max) / 2.0));
    std::string line = std::string(protocol.name) + " " + names[c] + " pulses: median " + std::to_string(m) +
                       " us, ";
    if (w.contains(m)) {
      line += "inside the " + std::string(names[c]) + " window " + windowText(w);
    } else {
      line += std::to_string(m < w.min ? w.min - m : m - w.max) + (m < w.min ? " below" : " above") +
              " the " + names[c] + " window " + windowText(w);
    }
    hint.lines.push_back(line);
  }
  std::sort(ratios.begin(), ratios.end());
  double factor = std::round(ratios[ratios.size() / 2] * 100) / 100;
  if (factor < from / 100.0 || factor > to / 100.0) factor = std::round(middle * 100) / 100;
  hint.found = true;
  hint.factor = factor;
  return hint;
}

}  // namespace pulsecap
