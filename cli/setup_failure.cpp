/*
 * Lets one flag, badSetting, choose both the message's prefix and the exit status, so the two
 * agree.
 */
#include "cli/setup_failure.h"

#include "cli/diagnostic.h"
#include "cli/exit_status.h"

namespace cli {

int setupFailed(const char* program, bool badSetting, const std::string& message) {
  diagnostic(program, "%s%s", badSetting ? "" : "GPIO setup failed: ", message.c_str());
  return badSetting ? kExitUsage : kExitGpioFailed;
}

}  // namespace cli
