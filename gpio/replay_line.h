// A line that plays a recording: HIGH for each MARK, LOW for each SPACE,
// back to back, starting at time 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpio/pulse_file.h"

namespace board {

class ReplayLine {
 public:
  ReplayLine() = default;
  explicit ReplayLine(const std::vector<PulsePair>& pulses);

  // Level at time `t` us since the start. Times must not go backwards
  // between calls: the line keeps a cursor on the next level change, so a
  // read costs one comparison unless the line has changed since the last.
  int levelAt(std::uint64_t t) {
    ++reads_;
    while (cursor_ < edges_.size() && t >= edges_[cursor_]) ++cursor_;
    // Edges alternate: end of a MARK (the line falls), end of a SPACE (it
    // rises). Before an even number of edges the line is HIGH.
    return (cursor_ & 1u) ? 0 : 1;
  }

  // True once the last SPACE has elapsed at the latest levelAt() time.
  bool ended() const { return cursor_ == edges_.size(); }

  std::uint64_t duration() const { return edges_.empty() ? 0 : edges_.back(); }

  // Level reads so far: a benchmark counts the polls of a loop with it.
  std::uint64_t reads() const { return reads_; }

 private:
  std::vector<std::uint64_t> edges_;  // times of level changes, ascending
  std::size_t cursor_ = 0;            // first edge after the latest time read
  std::uint64_t reads_ = 0;
};

}  // namespace board
