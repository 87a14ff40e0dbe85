#include "protocols/waveform.h"

#include <algorithm>
#include <cmath>

#include "protocols/protocol_list.h"
#include "pulse/signal_format.h"

namespace protocols {

namespace {

// The LOW windows of every protocol on the list: the data windows, and the
// windows that open a frame (locks, syncs).
struct LowWindows {
  std::vector<pulse::PulseWindow> data, locks;
};

const LowWindows& lowWindows() {
  static const LowWindows windows = [] {
    LowWindows w;
    for (const Protocol& p : protocols())
      for (const pulse::Band& b : pulse::bands(p.format))
        if (b.level == pulse::kLow) (b.sync ? w.locks : w.data).push_back(b.window);
    return w;
  }();
  return windows;
}

bool inAny(const std::vector<pulse::PulseWindow>& windows, std::uint32_t us) {
  return std::any_of(windows.begin(), windows.end(), [us](const pulse::PulseWindow& w) { return w.contains(us); });
}

// Uniform on a log scale from `min` to `max` us.
std::uint32_t logUniform(std::mt19937_64& random, double min, double max) {
  std::uniform_real_distribution<double> d(std::log(min), std::log(max));
  return static_cast<std::uint32_t>(std::lround(std::exp(d(random))));
}

}  // namespace

std::uint32_t Waveform::receiverNoiseLow() {
  const LowWindows& w = lowWindows();
  std::uniform_int_distribution<int> kind(0, 7);
  const int k = kind(noiseRandom_);
  if (o_.noiseLocks && k == 0 && !w.locks.empty()) {
    std::uniform_int_distribution<std::size_t> pick(0, w.locks.size() - 1);
    const pulse::PulseWindow& lock = w.locks[pick(noiseRandom_)];
    std::uniform_int_distribution<std::uint32_t> in(lock.min, lock.max);
    return in(noiseRandom_);
  }
  // Five in eight in a data window, the rest anywhere from 20 us to 3 ms;
  // drawn again while it falls in a lock or sync window.
  for (;;) {
    std::uint32_t us;
    if (k < 6 && !w.data.empty()) {
      std::uniform_int_distribution<std::size_t> pick(0, w.data.size() - 1);
      const pulse::PulseWindow& data = w.data[pick(noiseRandom_)];
      std::uniform_int_distribution<std::uint32_t> in(data.min, data.max);
      us = in(noiseRandom_);
    } else {
      us = logUniform(noiseRandom_, 20, 3000);
    }
    if (!inAny(w.locks, us)) return us;
  }
}

Waveform::NoisePulse Waveform::noisePulse() {
  if (o_.noiseModel == NoiseModel::Receiver) {
    const std::uint32_t high = logUniform(noiseRandom_, 20, 3000);
    return {high, receiverNoiseLow()};
  }
  std::uniform_int_distribution<std::uint32_t> highs(50, 500), lengths(o_.noiseMin, o_.noiseMax);
  const std::uint32_t high = highs(random_);
  return {high, lengths(random_)};
}

void Waveform::noiseBefore() {
  std::vector<NoisePulse> pulses;
  if (gapPending_) {
    // Into the gap's second half, as many pulses as fit there.
    gapPending_ = false;
    std::uint64_t room = pendingGap_ / 2, used = 0;
    for (unsigned n = 0; n < o_.noise; ++n) {
      const NoisePulse p = noisePulse();
      if (used + p.high + p.low > room) break;
      used += p.high + p.low;
      pulses.push_back(p);
    }
    out_.low(pendingGap_ - used);
    out_.endPacket();
  } else {
    for (unsigned n = 0; n < o_.noise; ++n) pulses.push_back(noisePulse());
  }
  for (const NoisePulse& p : pulses) {
    out_.high(p.high);
    out_.low(p.low);
  }
}

void Waveform::flushGap() {
  if (!gapPending_) return;
  gapPending_ = false;
  out_.low(pendingGap_);
  out_.endPacket();
}

void Waveform::burst(const std::vector<pulse::Span>& first, const std::vector<pulse::Span>& next, unsigned times,
                     unsigned repeat) {
  for (unsigned r = 0; r < repeat && !out_.failed(); ++r) {
    noiseBefore();
    bool afterHigh = false;
    for (unsigned t = 0; t < times && !out_.failed(); ++t) {
      for (const pulse::Span& s : t == 0 ? first : next) {
        if (s.level == pulse::kHigh) {
          out_.high(frameHigh(s.micros));
        } else {
          if (!afterHigh) out_.high(frameHigh(o_.high));
          out_.low(frameLow(s.micros));
        }
        afterHigh = s.level == pulse::kHigh;
      }
    }
    if (!afterHigh) out_.high(frameHigh(o_.high));
    if (o_.noiseInGap && o_.noise > 0) {
      pendingGap_ = o_.gap;
      gapPending_ = true;
    } else {
      out_.low(o_.gap);
      out_.endPacket();
    }
  }
}

void Waveform::send(const ItemStep& step) {
  switch (step.kind) {
    case ItemStep::Frame:
      burst(step.spans, step.next, step.burst, step.repeat);
      break;
    case ItemStep::High:
      high(step.us);
      break;
    case ItemStep::Low:
      low(step.us);
      break;
  }
}

std::uint64_t Waveform::frameHigh(std::uint64_t us) {
  if (o_.asymmetry == 0) return jittered(scaled(us));
  const std::int64_t v = static_cast<std::int64_t>(scaled(us)) + o_.asymmetry;
  return jittered(v < 1 ? 1 : static_cast<std::uint64_t>(v));
}

std::uint64_t Waveform::frameLow(std::uint64_t us) {
  if (o_.asymmetry == 0) return jittered(scaled(us));
  const std::int64_t v = static_cast<std::int64_t>(scaled(us)) - o_.asymmetry;
  return jittered(v < 1 ? 1 : static_cast<std::uint64_t>(v));
}

std::uint64_t Waveform::scaled(std::uint64_t us) const {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(us) * o_.clockScale));
}

std::uint64_t Waveform::jittered(std::uint64_t us) {
  if (o_.jitter <= 0) return us;
  std::normal_distribution<double> d(static_cast<double>(us), o_.jitter);
  const double v = std::round(d(random_));
  // A negative draw cannot become an unsigned length, so it is raised to 1 us.
  return v < 1 ? 1 : static_cast<std::uint64_t>(v);
}

}  // namespace protocols
