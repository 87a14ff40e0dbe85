#include "thermowatch/report.h"

#include <stdio_ext.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/standard_output.h"

namespace thermowatch {
namespace {

bool failed = false;
bool failing = false;  // the latest flush with something to write failed
bool listening = false;
// A failure before listening began, not said yet: whether listening goes on
// is not known until then.
std::string pending;

void sayPending() {
  if (pending.empty()) return;
  std::fprintf(stderr, "thermowatch: cannot write to standard output: %s (said once)\n", pending.c_str());
  pending.clear();
}

}  // namespace

void flushOutput() {
  const char* reason = nullptr;
  // A flush with nothing to write says nothing of the output: a write that
  // failed earlier has been noted already.
  const bool anything = __fpending(stdout) > 0 || std::ferror(stdout);
  const bool flushed = cli::flushStandardOutput(reason);
  if (anything) failing = !flushed;
  if (flushed || failed) return;
  failed = true;
  if (!listening) {
    // Said when listening begins, or at exit if it never does.
    pending = reason;
    std::atexit(sayPending);
    return;
  }
  std::fprintf(stderr,
               "thermowatch: cannot write to standard output: %s; listening goes on "
               "(said once)\n",
               reason);
}

void beginListening() {
  listening = true;
  if (pending.empty()) return;
  std::fprintf(stderr,
               "thermowatch: cannot write to standard output: %s; listening goes on "
               "(said once)\n",
               pending.c_str());
  pending.clear();
}

bool outputFailed() { return failed; }

bool outputFailing() { return failing; }

void log(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  flushOutput();
}

std::string longToString(long value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

void printReading(const protocols::ProbeReading& reading) {
  log("------------------------------");
  log("Donnees detectees");
  std::printf("temperature = %u C\n", static_cast<unsigned>(reading.temperature));
  flushOutput();
  std::printf("positif = %u\n", static_cast<unsigned>(reading.positive));
  flushOutput();
  std::printf("code sonde = %u\n", static_cast<unsigned>(reading.probe_code));
  flushOutput();
}

}  // namespace thermowatch
