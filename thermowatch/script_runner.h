// Running the script's command and waiting for it, within a time limit.
//
// php runs in a process group of its own, so that when it runs past its
// limit the whole group is ended (SIGTERM, then SIGKILL after a short
// grace), children it started included. A SIGTERM, SIGINT or SIGHUP that
// thermowatch receives while it waits is passed on to that group before
// thermowatch ends by it, as it would without the group of its own.
#pragma once

#include <string>
#include <vector>

namespace thermowatch {

// THERMOWATCH_SCRIPT_TIMEOUT's default, in seconds, and its largest value.
constexpr unsigned kDefaultScriptSeconds = 60;
constexpr unsigned kMaxScriptSeconds = 86400;
// How long the group has to end after SIGTERM before SIGKILL.
constexpr unsigned kScriptGraceMillis = 2000;

// Reads THERMOWATCH_SCRIPT_TIMEOUT's text (null or empty: the default):
// whole seconds, 0 for no limit. False with `error` for anything else.
bool parseScriptTimeout(const char* text, unsigned& seconds, std::string& error);

enum class ScriptRun {
  Ended,       // it ended by itself (its status is not looked at)
  TimedOut,    // it ran past the limit and its group was ended
  NotStarted,  // it could not be started: `error` says why
};

// Flushes standard output, starts argv[0] through PATH with `argv`, and
// waits for it to end, at most `limitSeconds` (0: no limit).
ScriptRun runAndWait(const std::vector<std::string>& argv, unsigned limitSeconds, std::string& error);

// Passes `sig` on to the running script's group, if one runs. Safe in a
// signal handler: a stop handler of thermowatch's own calls it first.
void passSignalToScript(int sig);

}  // namespace thermowatch
