// The programs' diagnostics, one form for all: "PROGRAM: MESSAGE" on
// standard error, one line each.
#pragma once

namespace cli {

// Writes "PROGRAM: " and the printf-formatted message, then a newline, to
// standard error in one write, so that lines of processes sharing the
// stream never interleave.
void diagnostic(const char* program, const char* format, ...) __attribute__((format(printf, 2, 3)));

// From this call on, a diagnostic waits at most `milliseconds` for room on
// standard error (a pipe or FIFO whose reader reads nothing) and is then
// dropped, as is one whose wait a signal interrupts; after a dropped one the
// next ones wait no more until one goes through. For a program whose
// diagnostics must never hold what it does (a send under way, its status).
// Without the call a diagnostic waits for room as long as it takes.
void boundDiagnosticWaits(int milliseconds);

}  // namespace cli
