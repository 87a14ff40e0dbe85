// The programs' diagnostics, one form for all: "PROGRAM: MESSAGE" on
// standard error, one line each.
#pragma once

namespace cli {

// Writes "PROGRAM: " and the printf-formatted message, then a newline, to
// standard error in one write, so that lines of processes sharing the
// stream never interleave.
void diagnostic(const char* program, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace cli
