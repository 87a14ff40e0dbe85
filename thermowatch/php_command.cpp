#include "thermowatch/php_command.h"

#include "thermowatch/report.h"

namespace thermowatch {

std::string commandPrefix(const std::string& script) { return "php " + script; }

std::string commandText(const std::string& prefix, const protocols::ProbeReading& reading) {
  std::string command = prefix + " ";
  command += "UPDATE_ENGINE_STATE ";
  command += " " + longToString(reading.probe_code);
  command += " " + longToString(reading.temperature);
  command += " " + longToString(reading.positive);
  return command;
}

std::vector<std::string> phpArguments(const std::string& script, const protocols::ProbeReading& reading) {
  return {"php",
          script,
          "UPDATE_ENGINE_STATE",
          longToString(reading.probe_code),
          longToString(reading.temperature),
          longToString(reading.positive)};
}

}  // namespace thermowatch
