// What the board layer reads a pin through: one object a backend (the
// character device, wiringPi, a replayed recording), chosen once at setup.
// The programs never see it: they call the wiringPi-named functions of
// board.h, which forward here.
#pragma once

#include <string>

#include "gpio/edge_source.h"
#include "gpio/setup_error.h"

namespace board {

// GPIO_TIMING: edges, polling, or unset for the backend's own default.
enum class TimingRequest { Default, Poll, Edge };

class LineSource {
 public:
  virtual ~LineSource() = default;

  // Makes wiringPi pin `pin` an input. False with `failure` saying why.
  virtual bool makeInput(int pin, SetupFailure& failure) = 0;

  // The pin's level, 0 or 1: the pulse timer's poll calls this once a
  // poll, so it does nothing else that costs.
  virtual int level(int pin) = 0;

  // The line's edges when pulses are timed by them, else null.
  virtual EdgeSource* edges() { return nullptr; }

  // What the line is, for a recording's header: "line 17 of
  // /dev/gpiochip0", "wiringPi pin 0", "replay of FILE".
  virtual std::string description() const = 0;
};

}  // namespace board
