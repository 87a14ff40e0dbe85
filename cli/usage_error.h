// A command line the program cannot take: said, with where to look, in the
// same words by every program that has options.
#pragma once

#include <string>

namespace cli {

// Writes "PROGRAM: MESSAGE" and "Try 'PROGRAM --help'." to standard error
// and returns the usage-error status (kExitUsage), for the program to end
// with.
int usageError(const char* program, const std::string& message);

}  // namespace cli
