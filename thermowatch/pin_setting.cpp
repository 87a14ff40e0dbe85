/*
 * Compares the pin argument with THERMOWATCH_PIN and, when they are the same text, accepts one to
 * three decimal digits. A refused value shaped like a BCM name also gets the matching wiringPi pin
 * in its error.
 */
#include "thermowatch/pin_setting.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "gpio/header_pins.h"
#include "thermowatch/printable_text.h"

namespace thermowatch {

bool pinSettingUsable(const char* argument, std::string& error) {
  const char* setting = std::getenv("THERMOWATCH_PIN");
  if (setting == nullptr || std::strcmp(setting, argument) != 0) return true;
  const std::string text = setting;
  // Only the form is judged here: "999" passes, while an empty value is refused.
  if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) return true;
  error = "THERMOWATCH_PIN: '" + printable(text) + "' is not a pin number: give the wiringPi pin in decimal";
  // A BCM or GPIO number ("BCM27", "GPIO 27", "gpio_17"): the wiringPi pin
  // of that line. Only for such a name: ' 0', '+0' or '-1' is no BCM number.
  std::string name;
  std::size_t at = 0;
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
  if ((name == "BCM" || name == "GPIO") && at < text.size() && (text[at] == ' ' || text[at] == '_' || text[at] == '-'))
    ++at;
  const std::size_t digits = text.size() - at;
  // "gpio_17" gives name "GPIO", then at = 5 past the separator and two digits, so line = 17. The
  // two-digit limit keeps atoi within range.
  if ((name == "BCM" || name == "GPIO") && digits >= 1 && digits <= 2 &&
      text.find_first_not_of("0123456789", at) == std::string::npos) {
    const int line = std::atoi(text.c_str() + at);
    // With no matching pin, the error stays without a hint.
    for (int pin = 0; pin < 32; ++pin)
      if (board::headerLineOffset(pin) == line) {
        error += " (BCM " + std::to_string(line) + " is wiringPi pin " + std::to_string(pin) + ")";
        break;
      }
  }
  return false;
}

}  // namespace thermowatch
