#include "gpio/wiringpi_line.h"

#include <wiringPi.h>

#include <cstdlib>

namespace board {
namespace wiringpi {

int setup() {
  setenv("WIRINGPI_CODES", "1", 1);
  return ::wiringPiSetup();
}

void input(int pin) { ::pinMode(pin, INPUT); }

int read(int pin) { return ::digitalRead(pin); }

}  // namespace wiringpi
}  // namespace board
