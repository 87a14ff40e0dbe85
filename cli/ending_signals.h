// The signals whose default action ends the process and that no fault of
// the program's own raises (SIGKILL aside, which nothing catches; SIGPIPE
// and SIGXFSZ aside, which the programs ignore so that a failed write says
// why). Each program that must leave something whole on its way out (the
// line LOW, a recording's last line, the script's group stopped) takes
// this one list and decides what each means to it.
#pragma once

#include <vector>

namespace cli {

// SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT and SIGPWR where the system has
// them, and every real-time signal.
std::vector<int> endingSignals();

}  // namespace cli
