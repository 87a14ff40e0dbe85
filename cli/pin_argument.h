// The pin argument of both programs: a wiringPi pin number in decimal.
#pragma once

#include <cstdio>

namespace cli {

// Converts `text` exactly as atoi does (0 when it is not a number), so that
// scripts that pass odd text keep their pin. When `text` is not a plain
// decimal number, or is one past int's range, writes a one-line warning,
// naming `program`, to `warnings`.
int pinFromArgument(const char* text, const char* program, std::FILE* warnings);

}  // namespace cli
