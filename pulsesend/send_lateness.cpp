#include "pulsesend/send_lateness.h"

#include <algorithm>

namespace pulsesend {

std::size_t LatenessHistogram::bin(std::uint64_t nanos) {
  const std::uint64_t v = nanos / 100;
  if (v < kExact) return static_cast<std::size_t>(v);
  unsigned octave = 63 - static_cast<unsigned>(__builtin_clzll(v));  // 8 and up
  if (octave - 8 >= kOctaves) return kBins - 1;
  const std::uint64_t step = (v >> (octave - 5)) & (kSteps - 1);
  return kExact + (octave - 8) * kSteps + static_cast<std::size_t>(step);
}

std::uint64_t LatenessHistogram::lowest(std::size_t b) {
  if (b < kExact) return b * 100;
  const std::size_t octave = (b - kExact) / kSteps + 8, step = (b - kExact) % kSteps;
  return ((kSteps + step) << (octave - 5)) * 100;
}

void LatenessHistogram::add(std::uint64_t nanos) {
  ++counts_[bin(nanos)];
  ++edges_;
  max_ = std::max(max_, nanos);
}

void LatenessHistogram::add(const LatenessHistogram& other) {
  for (std::size_t b = 0; b < kBins; ++b) counts_[b] += other.counts_[b];
  edges_ += other.edges_;
  max_ = std::max(max_, other.max_);
}

std::uint64_t LatenessHistogram::at(std::size_t percent) const {
  // Nearest rank: the smallest value at or above the given share of them.
  const std::uint64_t rank = (edges_ * percent + 99) / 100;
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < kBins; ++b) {
    seen += counts_[b];
    if (seen >= rank) return std::min(lowest(b), max_);
  }
  return max_;
}

Lateness LatenessHistogram::figures() const {
  Lateness l;
  l.edges = edges_;
  if (edges_ == 0) return l;
  l.medianNanos = at(50);
  l.p99Nanos = at(99);
  l.maxNanos = max_;
  return l;
}

SendLateness::SendLateness(std::size_t items, bool spread)
    : items_(items), histograms_(spread ? std::min(items, kItemHistograms) : 0), spread_(spread) {}

void SendLateness::frameSent(const board::TimedFrame& frame, const board::SentEdge* edges, std::size_t count) {
  if (frame.item >= items_.size()) return;
  Item& item = items_[frame.item];
  LatenessHistogram* histogram = frame.item < histograms_.size() ? &histograms_[frame.item] : nullptr;
  for (std::size_t e = 0; e < count; ++e) {
    const std::uint64_t late = edges[e].lateNanos();
    ++item.edges;
    item.maxNanos = std::max(item.maxNanos, late);
    if (histogram != nullptr) histogram->add(late);
    if (spread_) all_.add(late);
  }
}

Lateness SendLateness::of(std::size_t item) const {
  if (item < histograms_.size()) return histograms_[item].figures();
  Lateness l;
  l.edges = items_[item].edges;
  l.maxNanos = items_[item].maxNanos;
  l.quantiles = false;
  return l;
}

Lateness SendLateness::all() const { return all_.figures(); }

}  // namespace pulsesend
