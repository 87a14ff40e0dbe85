// The wiringPi library as the board layer's backend, called as its
// documentation gives it, in wiringPi pin numbering: an input line and an
// output line of one pin each. Built only where wiringPi's header and
// library are found. The classes live in the .cpp: wiringPi.h defines LOW,
// HIGH, INPUT and OUTPUT as macros.
#pragma once

#include <memory>
#include <string>

#include "gpio/line_backend.h"

namespace board {

// Sets WIRINGPI_CODES first, so that a failure returns instead of ending
// the process inside the library, then calls wiringPiSetup(). Null, with
// `error`, when it fails.
std::unique_ptr<LineBackend> openWiringPi(std::string& error);

}  // namespace board
