// A GPIO setup that failed, told alike by every receiver: a setting that
// cannot be used is a usage error; anything else is the GPIO's failure.
#pragma once

#include <string>

namespace cli {

// Writes "PROGRAM: MESSAGE" when `badSetting` (a setting in the environment
// that cannot be used), else "PROGRAM: GPIO setup failed: MESSAGE", to
// standard error, and returns the status to end with: kExitUsage or
// kExitGpioFailed.
int setupFailed(const char* program, bool badSetting, const std::string& message);

}  // namespace cli
