// Which backend sits behind the board layer for this run.
#pragma once

#include <string>

namespace board {

enum class Backend { None, Replay, Chardev, WiringPi };

struct BackendChoice {
  Backend backend = Backend::None;
  bool badSetting = false;  // an environment variable's value is unusable
  std::string error;        // why there is no backend
};

// GPIO_REPLAY, when set, wins. Then GPIO_BACKEND ("wiringpi" or "chardev")
// when set. Otherwise wiringPi when built in and on a Raspberry Pi, else the
// character device. wiringPi is used only on a Raspberry Pi: elsewhere it
// ends the process itself while identifying the board. Asking for wiringPi
// where it is not built in or not on a Raspberry Pi is a bad setting.
BackendChoice chooseBackend(const char* replay, const char* backendName, bool wiringPiBuilt,
                            bool onRaspberryPi);

// True when the device-tree model text (/proc/device-tree/model) names a
// Raspberry Pi.
bool namesRaspberryPi(const std::string& model);

// Reads /proc/device-tree/model; empty when there is none.
std::string boardModel();

}  // namespace board
