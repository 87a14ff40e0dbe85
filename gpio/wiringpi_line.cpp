#include "gpio/wiringpi_line.h"

#include <wiringPi.h>

#include <cstdlib>

namespace board {
namespace {

class WiringPiLine : public LineSource {
 public:
  bool makeInput(int pin, SetupFailure&) override {
    ::pinMode(pin, INPUT);
    pin_ = pin;
    return true;
  }
  int level(int pin) override { return ::digitalRead(pin); }
  std::string description() const override { return "wiringPi pin " + std::to_string(pin_); }

 private:
  int pin_ = 0;
};

}  // namespace

std::unique_ptr<LineSource> openWiringPi(std::string& error) {
  setenv("WIRINGPI_CODES", "1", 1);
  if (::wiringPiSetup() == -1) {
    error = "wiringPiSetup failed: cannot reach the GPIO memory (run as root or in the gpio group)";
    return nullptr;
  }
  return std::make_unique<WiringPiLine>();
}

}  // namespace board
