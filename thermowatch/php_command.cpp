#include "thermowatch/php_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "thermowatch/report.h"

extern char** environ;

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

bool runAndWait(const std::vector<std::string>& argv, std::string& error) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  flushOutput();
  // thermowatch ignores SIGPIPE so that a closed output cannot end it; php
  // starts with the usual disposition.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int rc = posix_spawnp(&child, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    error = "cannot run '" + argv[0] + "': " + std::strerror(rc);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  return true;
}

}  // namespace thermowatch
