#include "gpio/header_pins.h"

namespace board {
namespace {

// Indexed by wiringPi pin; -1 for the P5 pins.
constexpr int kBcmOfWiringPi[32] = {
    17, 18, 27, 22, 23, 24, 25, 4,   // 0..7
    2,  3,  8,  7,  10, 9,  11, 14,  // 8..15
    15, -1, -1, -1, -1, 5,  6,  13,  // 16..23
    19, 26, 12, 16, 20, 21, 0,  1,   // 24..31
};

}  // namespace

int headerLineOffset(int pin) {
  if (pin < 0 || pin >= 32) return -1;
  return kBcmOfWiringPi[pin];
}

}  // namespace board
