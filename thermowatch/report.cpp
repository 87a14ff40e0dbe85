#include "thermowatch/report.h"

#include <cstdio>
#include <sstream>

#include "cli/standard_output.h"

namespace thermowatch {
namespace {

bool failed = false;

}  // namespace

void flushOutput() {
  const char* reason = nullptr;
  if (cli::flushStandardOutput(reason) || failed) return;
  failed = true;
  std::fprintf(stderr,
               "thermowatch: cannot write to standard output: %s; listening goes on "
               "(said once)\n",
               reason);
}

bool outputFailed() { return failed; }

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
