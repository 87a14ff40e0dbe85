// A level the line held and for how long: what the pulse timer measured, or
// what a sender drives. `micros` 0 is a timeout or a loss: it fits no
// window. `end` is when it ended, in us since listening began (0 where
// nobody needs to know).
#pragma once

#include <cstdint>

namespace pulse {

constexpr int kLow = 0;
constexpr int kHigh = 1;

struct Span {
  int level;
  unsigned micros;
  std::uint64_t end = 0;
};

}  // namespace pulse
