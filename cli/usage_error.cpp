/*
 * Prints the message through %s, so percent signs in it stay literal text.
 */
#include "cli/usage_error.h"

#include <cstdio>

#include "cli/exit_status.h"

namespace cli {

int usageError(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
  return kExitUsage;
}

}  // namespace cli
