// The wiringPi library, called as its documentation gives it, in wiringPi
// pin numbering. Built only where wiringPi's header and library are found.
// Kept apart from board.h: wiringPi.h defines LOW, HIGH and INPUT as macros.
#pragma once

namespace board {
namespace wiringpi {

// Sets WIRINGPI_CODES first, so that failures return -1 instead of ending
// the process inside the library. Returns wiringPiSetup()'s result.
int setup();
void input(int pin);
int read(int pin);

}  // namespace wiringpi
}  // namespace board
