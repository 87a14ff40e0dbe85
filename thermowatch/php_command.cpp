/*
 * Builds the php call for a probe reading, as one line of text and as an argument vector, and
 * tests that the script can be opened. Both forms carry code, temperature and positive in the same
 * order, so a change to one belongs in the other too.
 */
#include "thermowatch/php_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "thermowatch/printable_text.h"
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

bool scriptReadable(const std::string& script, std::string& error) {
  // Opened as php opens it; O_NONBLOCK so that a FIFO does not hold the start.
  const int fd = open(script.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = "script '" + printable(script) + "' cannot be read: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Opening a folder read-only succeeds, so only its mode tells it from a script. If fstat itself
  // fails, the path counts as no folder and is accepted.
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  // Closed before the result is looked at, so neither return leaks the descriptor.
  close(fd);
  if (folder) {
    error = "script '" + printable(script) + "' is a folder: give the path of the PHP script";
    return false;
  }
  return true;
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
