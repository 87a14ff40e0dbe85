// A text (a setting's value, a name given) as a message may quote it.
#pragma once

#include <string>

namespace cli {

// `text` with each byte that is not printable ASCII, and each backslash,
// as \xHH (a CR, a TAB, a byte of a broken UTF-8 sequence): the journal
// gets one readable line, and a stray byte shows.
std::string printable(const std::string& text);

// Whether `text` holds a control character: C0 (a CR, a TAB, a newline),
// DEL, or a C1 control in UTF-8 (U+0080..U+009F).
bool holdsControlCharacter(const std::string& text);

}  // namespace cli
