// pulsecap's command line: what to do (record, decode as it records,
// analyze, or print the help or the version) and its settings, each
// checked, and the help text.
#pragma once

#include <string>

#include "pulsecap/recording_loop.h"

namespace pulsecap {

struct Options {
  enum class Action { Record, Analyze, Help, Version };
  Action action = Action::Record;
  std::string analyzeFile;  // --analyze
  std::string svgFile;      // --svg
  std::string pinText;      // PIN, as given
  // -o, -t, --decode, --json and -v; its formats are left for the caller,
  // from PULSE_SCALE.
  Listening listening;
};

// Reads the command line, argv[0] being the program's name. --help and
// --version end the reading where they stand. False on a usage error, with
// `error` saying it (for cli::usageError). A recording (-o) that is the
// one being replayed (GPIO_REPLAY) is a usage error too.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

// --help: the usage, then the board layer's environment.
std::string helpText();

}  // namespace pulsecap
