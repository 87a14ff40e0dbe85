// The pin as the service's settings file gives it: THERMOWATCH_PIN, which
// the unit passes as the pin argument.
#pragma once

#include <string>

namespace thermowatch {

// False, with `error`, when `argument` (the pin on the command line) is the
// value of THERMOWATCH_PIN in the environment and is not a wiringPi pin
// number in decimal ("BCM27", "0\r"): read as atoi reads it, it would be
// pin 0, a receiver listening on the wrong pin. A pin given on the command
// line alone keeps atoi's reading, with its warning.
bool pinSettingUsable(const char* argument, std::string& error);

}  // namespace thermowatch
