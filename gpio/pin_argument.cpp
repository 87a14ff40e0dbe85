#include "gpio/pin_argument.h"

#include <cstdlib>

namespace board {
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

}  // namespace

int pinFromArgument(const char* text, const char* program, std::FILE* warnings) {
  const int pin = std::atoi(text);
  if (!isPlainDecimal(text)) {
    std::fprintf(warnings, "%s: warning: pin '%s' is not a decimal number; using pin %d\n",
                 program, text, pin);
  }
  return pin;
}

}  // namespace board
