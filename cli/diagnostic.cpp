/*
 * Builds the whole line in a std::string first, so one fwrite hands it to stderr with its newline
 * included.
 */
#include "cli/diagnostic.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "cli/formatted.h"

namespace cli {

void diagnostic(const char* program, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string line = std::string(program) + ": " + formattedList(format, args) + "\n";
  va_end(args);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace cli
