#include "cli/pin_argument.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cli {
namespace {

// An optional minus sign, then one or more digits, and nothing else.
bool isPlainDecimal(const char* text) {
  const char* p = text;
  if (*p == '-') ++p;
  if (*p == '\0') return false;
  for (; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

bool fitsInInt(const char* text) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  return errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
}

}  // namespace

int pinFromArgument(const char* text, const char* program, std::FILE* warnings) {
  // atoi's result, taken the way glibc computes it, without its undefined
  // behaviour on overflow.
  const int pin = static_cast<int>(std::strtol(text, nullptr, 10));
  if (!isPlainDecimal(text)) {
    std::fprintf(warnings, "%s: warning: pin '%s' is not a decimal number; using pin %d\n",
                 program, text, pin);
  } else if (!fitsInInt(text)) {
    std::fprintf(warnings, "%s: warning: pin '%s' is out of range; using pin %d\n", program,
                 text, pin);
  }
  return pin;
}

}  // namespace cli
