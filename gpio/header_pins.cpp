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

// Indexed by BCM GPIO: the physical header pin that carries it.
constexpr int kPhysicalOfBcm[28] = {
    27, 28, 3,  5,  7,  29, 31, 26, 24, 21,  // 0..9
    19, 23, 32, 33, 8,  10, 36, 11, 12, 35,  // 10..19
    38, 40, 15, 16, 18, 22, 37, 13,          // 20..27
};

}  // namespace

int wiringPiPinOfLine(int line) {
  for (int pin = 0; pin < 32; ++pin)
    if (line >= 0 && kBcmOfWiringPi[pin] == line) return pin;
  return -1;
}

int headerPinOfLine(int line) {
  if (line < 0 || line >= 28) return -1;
  return kPhysicalOfBcm[line];
}

int headerLineOffset(int pin) {
  if (pin < 0 || pin >= 32) return -1;
  return kBcmOfWiringPi[pin];
}

}  // namespace board
