// The PHP command thermowatch hands each reading to.
//
// Its text, logged for the user, is
//   "php " SCRIPT " " "UPDATE_ENGINE_STATE " " " CODE " " TEMPERATURE " " POSITIVE
// (two blanks before the probe code). It is not run through a shell: php is
// started directly, found through PATH, with the words a shell would make of
// that text for a plain script path, the script path kept whole
// (script_runner.h runs it).
#pragma once

#include <string>
#include <vector>

#include "protocols/probe.h"

namespace thermowatch {

// "php " followed by the script, built once at start.
std::string commandPrefix(const std::string& script);

// The whole command text of one cycle, built afresh from the prefix.
std::string commandText(const std::string& prefix, const protocols::ProbeReading& reading);

// Whether `script` names a file php can read (a relative path from the
// working directory, as php takes it). When not, `error` says why.
bool scriptReadable(const std::string& script, std::string& error);

// The argument vector php is started with.
std::vector<std::string> phpArguments(const std::string& script, const protocols::ProbeReading& reading);

}  // namespace thermowatch
