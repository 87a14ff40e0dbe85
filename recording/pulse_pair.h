// One line of a recording: the line HIGH for `mark` us, then LOW for `space`
// us. A recording is these back to back from time 0, across packets.
#pragma once

#include <cstdint>

namespace recording {

struct PulsePair {
  std::uint32_t mark;   // us HIGH
  std::uint32_t space;  // us LOW, after the mark
};

inline bool operator==(const PulsePair& a, const PulsePair& b) {
  return a.mark == b.mark && a.space == b.space;
}

// Longest single MARK or SPACE a file line may hold: one hour. Writers split
// a longer span over several lines; readers refuse a longer number.
constexpr std::uint32_t kMaxPulseMicros = 3600u * 1000u * 1000u;

}  // namespace recording
