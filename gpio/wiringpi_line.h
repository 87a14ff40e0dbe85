// The wiringPi library as the board layer's line source, called as its
// documentation gives it, in wiringPi pin numbering. Built only where
// wiringPi's header and library are found. The class lives in the .cpp:
// wiringPi.h defines LOW, HIGH and INPUT as macros.
#pragma once

#include <memory>
#include <string>

#include "gpio/line_source.h"

namespace board {

// Sets WIRINGPI_CODES first, so that a failure returns instead of ending
// the process inside the library, then calls wiringPiSetup(). Null, with
// `error`, when it fails.
std::unique_ptr<LineSource> openWiringPi(std::string& error);

}  // namespace board
