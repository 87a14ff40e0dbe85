/*
 * Decides which backend to use from values the caller passes in, and reads the board's model text
 * that feeds the decision. The choice starts as None, so a branch that only fills in an error
 * leaves no backend chosen.
 */
#include "gpio/backend_choice.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace board {

BackendChoice chooseBackend(const char* replay, const char* backendName, bool wiringPiBuilt,
                            bool onRaspberryPi) {
  BackendChoice c;
  if (replay != nullptr && *replay != '\0') {
    c.backend = Backend::Replay;
  } else if (backendName == nullptr || *backendName == '\0') {
    c.backend = wiringPiBuilt && onRaspberryPi ? Backend::WiringPi : Backend::Chardev;
  } else if (std::strcmp(backendName, "chardev") == 0) {
    c.backend = Backend::Chardev;
  } else if (std::strcmp(backendName, "wiringpi") == 0) {
    // Neither the build nor the board changes on a restart: a settings error.
    c.badSetting = !wiringPiBuilt || !onRaspberryPi;
    // The build is tested first, so when both conditions fail the message names the build.
    if (!wiringPiBuilt) {
      c.error = "GPIO_BACKEND=wiringpi: this build has no wiringPi support";
    } else if (!onRaspberryPi) {
      c.error = "GPIO_BACKEND=wiringpi: this board is not a Raspberry Pi (/proc/device-tree/model)";
    } else {
      c.backend = Backend::WiringPi;
    }
  } else {
    c.badSetting = true;
    c.error = std::string("GPIO_BACKEND: '") + backendName + "' is neither 'wiringpi' nor 'chardev'";
  }
  return c;
}

bool namesRaspberryPi(const std::string& model) {
  // Searching backwards from position 0 can match only at the start: "Raspberry Pi 4" passes, "My
  // Raspberry Pi" does not.
  return model.rfind("Raspberry Pi", 0) == 0;
}

std::string boardModel() {
  std::ifstream in("/proc/device-tree/model", std::ios::binary);
  std::string model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t nul = model.find('\0');
  // Device-tree strings end in a NUL, which would otherwise stay inside the std::string.
  if (nul != std::string::npos) model.resize(nul);
  return model;
}

}  // namespace board
