// The line -v writes first: which pin the send is on, in every numbering a
// user may have wired it by, and the line it drives.
#pragma once

#include <string>

namespace pulsesend {

// "wiringPi pin 2 is GPIO 27 (BCM), header pin 13: sending on line 27 of
// /dev/gpiochip0", for wiringPi pin `pin` and the output line's
// description.
std::string pinLine(int pin, const std::string& lineDescription);

}  // namespace pulsesend
