// The exit statuses the programs share, by name. Each program's --help and
// the README list what each means for that program; a program's own
// statuses (codecatch's 1, 3 and 4) are named in its main.
#pragma once

namespace cli {

constexpr int kExitOk = 0;
// Standard output (or the file asked for) could not be written.
constexpr int kExitWriteFailed = 1;
// A usage error, or a setting in the environment that cannot be used.
constexpr int kExitUsage = 2;
// GPIO setup failed, or the GPIO line was lost while listening.
constexpr int kExitGpioFailed = 255;

}  // namespace cli
