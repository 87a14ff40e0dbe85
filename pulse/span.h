// A level the line held for a time: what the pulse timer measured, or what
// a sender drives.
#pragma once

#include <cstdint>

namespace pulse {

constexpr int kLow = 0;
constexpr int kHigh = 1;

struct Span {
  int level;              // kLow or kHigh (board::LOW, board::HIGH)
  unsigned micros;        // how long; 0: a timeout or a loss, which fits no window
  std::uint64_t end = 0;  // us since listening began: when the timer had it (0 where nobody asks)
};

}  // namespace pulse
