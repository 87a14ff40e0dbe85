#include "pulsesend/pin_line.h"

#include "gpio/header_pins.h"

namespace pulsesend {

std::string pinLine(int pin, const std::string& lineDescription) {
  const int line = board::headerLineOffset(pin);
  return "wiringPi pin " + std::to_string(pin) + " is GPIO " + std::to_string(line) + " (BCM), header pin " +
         std::to_string(board::headerPinOfLine(line)) + ": sending on " + lineDescription;
}

}  // namespace pulsesend
