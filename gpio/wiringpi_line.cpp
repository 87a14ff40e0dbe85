/*
 * Reaches single GPIO pins through wiringPi's global functions, behind the board layer's line
 * interfaces. openWiringPi() has to succeed before a line can exist, since the backend it returns
 * is what makes them. A line sets its pin's mode once, in its constructor, and then passes reads
 * or writes straight to the library.
 */
#include "gpio/wiringpi_line.h"

#include <wiringPi.h>

#include <cstdlib>

namespace board {
namespace {

class WiringPiInput : public InputLine {
 public:
  explicit WiringPiInput(int pin) : pin_(pin) { ::pinMode(pin, INPUT); }
  int level() override { return ::digitalRead(pin_); }
  std::string description() const override { return "wiringPi pin " + std::to_string(pin_); }

 private:
  int pin_;
};

class WiringPiOutput : public OutputLine {
 public:
  // LOW before the pin becomes an output, so that it never shows HIGH.
  explicit WiringPiOutput(int pin) : pin_(pin) {
    ::digitalWrite(pin, LOW);
    ::pinMode(pin, OUTPUT);
  }
  bool setLevel(int level, std::string&) override {
    ::digitalWrite(pin_, level ? HIGH : LOW);
    // digitalWrite() returns nothing, so there is no failure to report here.
    return true;
  }
  std::string description() const override { return "wiringPi pin " + std::to_string(pin_); }

 private:
  int pin_;
};

class WiringPiBackend : public LineBackend {
 public:
  InputLine* openInput(int pin, SetupFailure&) override {
    // Opening again replaces the line held, and a pointer returned earlier then dangles.
    input_ = std::make_unique<WiringPiInput>(pin);
    return input_.get();
  }
  OutputLine* openOutput(int pin, SetupFailure&) override {
    output_ = std::make_unique<WiringPiOutput>(pin);
    return output_.get();
  }

 private:
  std::unique_ptr<WiringPiInput> input_;
  std::unique_ptr<WiringPiOutput> output_;
};

}  // namespace

std::unique_ptr<LineBackend> openWiringPi(std::string& error) {
  setenv("WIRINGPI_CODES", "1", 1);
  if (::wiringPiSetup() == -1) {
    error = "wiringPiSetup failed: cannot reach the GPIO memory (run as root or in the gpio group)";
    return nullptr;
  }
  return std::make_unique<WiringPiBackend>();
}

}  // namespace board
