// One pin's line read as an input: its level, and, where the backend times
// edges, its edge source. A backend opens it for one pin (the pin goes to
// where the line is opened, never into a read): the character device,
// wiringPi, a replayed recording. The programs never see it: they call the
// wiringPi-named functions of board.h, which forward to the board's line.
#pragma once

#include <string>

#include "gpio/edge_source.h"

namespace board {

// GPIO_TIMING: edges, polling, or unset for the backend's own default.
enum class TimingRequest { Default, Poll, Edge };

class InputLine {
 public:
  virtual ~InputLine() = default;

  // The line's level, 0 or 1: the pulse timer's poll calls this once a
  // poll, so it does nothing else that costs.
  virtual int level() = 0;

  // The line's edges when pulses are timed by them, else null.
  virtual EdgeSource* edges() { return nullptr; }

  // What the line is, for a recording's header: "line 17 of
  // /dev/gpiochip0", "wiringPi pin 0", "replay of FILE".
  virtual std::string description() const = 0;
};

}  // namespace board
