// Why the board layer could not be set up.
#pragma once

#include <string>

namespace board {

enum class SetupError {
  None,
  Hardware,    // the GPIO could not be reached
  BadSetting,  // GPIO_REPLAY, GPIO_REPLAY_CLOCK, GPIO_BACKEND or GPIO_TIMING is unusable
};

struct SetupFailure {
  SetupError error = SetupError::None;
  std::string message;
};

}  // namespace board
