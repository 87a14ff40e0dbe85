// printf's formatting into a std::string, for text built whole before it is
// written: a help with the build's settings in it, a diagnostic line.
#pragma once

#include <cstdarg>
#include <string>

namespace cli {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formattedList(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace cli
