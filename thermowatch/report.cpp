#include "thermowatch/report.h"

#include <cstdio>
#include <sstream>

namespace thermowatch {

void log(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string longToString(long value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

void printReading(const ProbeReading& reading) {
  log("------------------------------");
  log("Donnees detectees");
  std::printf("temperature = %u C\n", static_cast<unsigned>(reading.temperature));
  std::fflush(stdout);
  std::printf("positif = %u\n", static_cast<unsigned>(reading.positive));
  std::fflush(stdout);
  std::printf("code sonde = %u\n", static_cast<unsigned>(reading.probe_code));
  std::fflush(stdout);
}

}  // namespace thermowatch
