// Standard output as an interface: the programs' results and reports go
// there, so a write that fails must not pass unnoticed. These helpers do what
// coreutils does at exit, and let a long-running program note a failure once
// and carry on.
#pragma once

namespace cli {

// Makes sure descriptors 0, 1 and 2 are open before anything else is, so no
// file the program opens later lands on one of them and gets written to by
// mistake. A closed standard output is reopened read-only on /dev/null: every
// write to it then fails, and is reported as such, instead of vanishing.
void guardStandardStreams();

// Flushes standard output. Returns false when this flush, or any write since
// the last check, failed; the error state is then cleared so later writes
// are tried again. `reason` gets the system's description of the failure.
bool flushStandardOutput(const char*& reason);

// For --version: "PROGRAM (radio433) VERSION" on standard output, then
// closes it as closeStandardOutput does. Returns the exit status: 0, or 1
// when it could not be written.
int printVersion(const char* program);

// At exit: flushes and closes standard output. When that fails, writes
// "PROGRAM: cannot write WHAT to standard output: REASON" to standard error
// ("cannot write to standard output" without `what`) and returns false.
bool closeStandardOutput(const char* program, const char* what = nullptr);

}  // namespace cli
