// A setting's value as a message may quote it: cli/printable_text.h, under
// thermowatch's names.
#pragma once

#include "cli/printable_text.h"

namespace thermowatch {

using cli::holdsControlCharacter;
using cli::printable;

}  // namespace thermowatch
