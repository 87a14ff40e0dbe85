#include "thermowatch/pin_setting.h"

#include <cstdlib>
#include <cstring>

#include "gpio/header_pins.h"
#include "thermowatch/printable_text.h"

namespace thermowatch {

bool pinSettingUsable(const char* argument, std::string& error) {
  const char* setting = std::getenv("THERMOWATCH_PIN");
  if (setting == nullptr || std::strcmp(setting, argument) != 0) return true;
  const std::string text = setting;
  if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) return true;
  error = "THERMOWATCH_PIN: '" + printable(text) + "' is not a pin number: give the wiringPi pin in decimal";
  // A BCM or GPIO number ("BCM27", "GPIO 27"): the wiringPi pin of that line.
  const std::size_t digits = text.find_first_of("0123456789");
  if (digits != std::string::npos && digits > 0 && text.find_first_not_of("0123456789", digits) == std::string::npos &&
      text.size() - digits <= 2) {
    const int line = std::atoi(text.c_str() + digits);
    for (int pin = 0; pin < 32; ++pin)
      if (board::headerLineOffset(pin) == line) {
        error += " (BCM " + std::to_string(line) + " is wiringPi pin " + std::to_string(pin) + ")";
        break;
      }
  }
  return false;
}

}  // namespace thermowatch
