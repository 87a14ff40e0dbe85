// A level the line held for a time, as the pulse timer measured it.
#pragma once

#include <cstdint>

namespace pulse {

struct Span {
  int level;            // board::LOW or board::HIGH
  unsigned micros;      // how long; 0: a timeout or a loss, which fits no window
  std::uint64_t end;    // us since listening began: when the timer had it
};

}  // namespace pulse
