// How late the edges of a send came, kept as the send goes in room sized
// before its first edge: for each item, its count of edges and the latest;
// with -v, a histogram of their lateness, whose nearest ranks give the
// median and the 99th percentile (to 1/32 of their value above 25.6 us,
// to the 0.1 us below), for as many items as kItemHistograms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpio/frame_sender.h"
#include "pulsesend/lateness.h"

namespace pulsesend {

class LatenessHistogram {
 public:
  LatenessHistogram() : counts_(kBins, 0) {}
  void add(std::uint64_t nanos);
  void add(const LatenessHistogram& other);
  // Median, p99 and max of what was added.
  Lateness figures() const;

 private:
  static constexpr std::size_t kExact = 256;  // 0.1 us steps below 25.6 us
  static constexpr unsigned kSteps = 32;      // steps an octave above
  static constexpr unsigned kOctaves = 28;    // to about 2 hours
  static constexpr std::size_t kBins = kExact + kSteps * kOctaves;
  static std::size_t bin(std::uint64_t nanos);
  static std::uint64_t lowest(std::size_t bin);  // the least value the bin holds, ns
  std::uint64_t at(std::size_t rankPercent) const;
  std::vector<std::uint64_t> counts_;
  std::uint64_t edges_ = 0, max_ = 0;
};

// Items with a histogram each, at most: beyond them an item's -v line says
// its latest edge alone.
constexpr std::size_t kItemHistograms = 1024;

class SendLateness : public board::SentEdges {
 public:
  // For `items` items; histograms only when `spread` (-v).
  SendLateness(std::size_t items, bool spread);
  void frameSent(const board::TimedFrame& frame, const board::SentEdge* edges, std::size_t count) override;

  std::uint64_t edges(std::size_t item) const { return items_[item].edges; }
  std::uint64_t maxNanos(std::size_t item) const { return items_[item].maxNanos; }
  // The item's figures, quantiles included when it had a histogram.
  Lateness of(std::size_t item) const;
  // Every edge's.
  Lateness all() const;

 private:
  struct Item {
    std::uint64_t edges = 0, maxNanos = 0;
  };
  std::vector<Item> items_;
  std::vector<LatenessHistogram> histograms_;  // of the first items
  bool spread_;
  LatenessHistogram all_;
};

}  // namespace pulsesend
