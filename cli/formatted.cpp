/*
 * Sizes the text with one vsnprintf pass, then fills it with a second.
 */
#include "cli/formatted.h"

#include <cstdio>

namespace cli {

std::string formattedList(const char* format, std::va_list args) {
  std::va_list again;
  // The first pass consumes args, so the second needs this copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  // A formatting error gives a negative length and so yields empty text.
  if (length > 0) {
    // vsnprintf writes its terminating NUL over the string's own.
    text.resize(static_cast<std::size_t>(length));
    std::vsnprintf(&text[0], text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = formattedList(format, args);
  va_end(args);
  return text;
}

}  // namespace cli
