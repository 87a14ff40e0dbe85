// A line that plays a recording: HIGH for each MARK, LOW for each SPACE,
// back to back, starting at time 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "recording/pulse_pair.h"

namespace board {

class ReplayLine {
 public:
  ReplayLine() = default;
  explicit ReplayLine(const std::vector<recording::PulsePair>& pulses);

  // Level at time `t` us since the start. Times must not go backwards
  // between calls: the line keeps the time of its next level change, so a
  // read costs one comparison unless the line has changed since the last.
  int levelAt(std::uint64_t t) {
    ++reads_;
    if (t >= nextEdge_) advance(t);
    return level_;
  }

  // True once the last SPACE has elapsed at the latest levelAt() time.
  bool ended() const { return ended_; }

  // Level reads so far: a benchmark counts the polls of a loop with it.
  std::uint64_t reads() const { return reads_; }

  // The times of the level changes, ascending: even ones fall (end of a
  // MARK), odd ones rise (end of a SPACE). Zero-length spans give two equal
  // times.
  const std::vector<std::uint64_t>& edges() const { return edges_; }

 private:
  void advance(std::uint64_t t);

  std::vector<std::uint64_t> edges_;  // times of level changes, ascending
  std::size_t cursor_ = 0;            // first edge after the latest time read
  std::uint64_t nextEdge_ = std::numeric_limits<std::uint64_t>::max();  // edges_[cursor_]
  int level_ = 1;
  bool ended_ = true;  // cursor_ at the end of edges_
  std::uint64_t reads_ = 0;
};

}  // namespace board
