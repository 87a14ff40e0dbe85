// --help: the program's help on standard output, checked as every result
// there is.
#pragma once

#include <string>

namespace cli {

// Writes `text` to standard output, held whole and written in one flush at
// the close, so that a help longer than stdio's buffer that cannot be
// written is told once, with the system's reason, as closeStandardOutput
// tells it. Must come before anything else is written to standard output,
// which it closes; a reader of it that has gone is such a failure (SIGPIPE
// is ignored from then on). Returns false when the help could not be written.
bool writeHelp(const char* program, const std::string& text);

}  // namespace cli
