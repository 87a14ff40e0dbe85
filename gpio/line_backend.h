// A backend as the board sees it: what opens a pin's line, as an input or
// as an output. It owns the lines it opens; a line opened afresh for the
// same use replaces the one before.
#pragma once

#include "gpio/input_line.h"
#include "gpio/output_line.h"
#include "gpio/setup_error.h"

namespace board {

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // Opens wiringPi pin `pin` as an input, or as an output driven LOW. Null
  // with `failure` saying why.
  virtual InputLine* openInput(int pin, SetupFailure& failure) = 0;
  virtual OutputLine* openOutput(int pin, SetupFailure& failure) = 0;

  // The input line read before any pin is made an input: a replay's, which
  // every pin reads; null for a backend whose pins need opening first.
  virtual InputLine* readyInput() { return nullptr; }
};

}  // namespace board
