// One line of a recording: the line HIGH for `mark` us, then LOW for `space`
// us. A recording is these back to back from time 0, across packets.
#pragma once

#include <cstdint>

namespace recording {

// Edge timing can lose edges (the kernel's buffer overflowed, or two edges
// of one level came in a row): the span they fell in then holds pulses that
// were never timed, merged into one. A recording marks such a line, so that
// a replay fails that pulse as the live edge timing did instead of handing
// on a length that never was.
constexpr std::uint8_t kLostInMark = 1;   // edges were lost while the line was HIGH
constexpr std::uint8_t kLostInSpace = 2;  // ... while it was LOW

struct PulsePair {
  std::uint32_t mark;   // us HIGH
  std::uint32_t space;  // us LOW, after the mark
  std::uint8_t lost = 0;  // kLostInMark, kLostInSpace or both
};

inline bool operator==(const PulsePair& a, const PulsePair& b) {
  return a.mark == b.mark && a.space == b.space && a.lost == b.lost;
}

// Longest single MARK or SPACE a file line may hold: one hour. Writers split
// a longer span over several lines; readers refuse a longer number.
constexpr std::uint32_t kMaxPulseMicros = 3600u * 1000u * 1000u;

}  // namespace recording
