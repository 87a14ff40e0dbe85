// Text from a setting or an argument shown in a message: control bytes
// escaped (a CR or an ESC would rewrite the terminal's line), so that what
// is shown is what was given.
#pragma once

#include <string>

namespace cli {

// `text` with \r, \n, \t, a backslash as "\\", and any other byte below
// 0x20 or 0x7f as \xHH.
std::string printableText(const std::string& text);

// Whether `text` holds a control byte (below 0x20, or 0x7f).
bool holdsControlBytes(const std::string& text);

}  // namespace cli
