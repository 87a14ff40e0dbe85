// Running the script's command and waiting for it, within a time limit.
//
// php runs in a process group of its own, so that when it runs past its
// limit the whole group is ended (SIGTERM, then SIGKILL after a short
// grace), children it started included. A SIGTERM or SIGINT that
// thermowatch receives while it waits is passed on to that group before
// thermowatch ends by it, as it would without the group of its own; what
// of the group is still there after the grace is ended with SIGKILL.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "thermowatch/report.h"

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
  Ended,       // it ended by itself: `waitStatus` says how
  TimedOut,    // it ran past the limit and its group was ended
  NotStarted,  // it could not be started: `error` says why
};

// Flushes standard output, starts argv[0] through PATH with `argv`, and
// waits for it to end, at most `limitSeconds` (0: no limit), feeding the
// service manager's watchdog all the while. When it ended by itself,
// `waitStatus` is its status as waitpid gives it. The script's standard
// output is a pipe relayed to thermowatch's own, so that what becomes of
// thermowatch's output (a reader gone, a full disk) never fails the script.
ScriptRun runAndWait(const std::vector<std::string>& argv, unsigned limitSeconds, std::string& error,
                     int& waitStatus);

// One kind of failure said on standard error: the first at once, then at
// most one line a minute (of `nowMicros`, the board's clock), with the
// count of such failures since the line before; a count not said yet is
// said at the stop (sayPendingAtStop()).
class ThrottledFailure {
 public:
  // `slot`: where its count waits for the stop; `counted`: what it counts,
  // singular and plural ("failed run", "failed runs").
  ThrottledFailure(StopSlot slot, std::string one, std::string many)
      : slot_(slot), one_(std::move(one)), many_(std::move(many)) {}
  // `line`: what failed, without "thermowatch: "; `goesOn`: what follows it
  // while thermowatch runs on ("; listening goes on"), left out at the stop.
  void note(const std::string& line, const std::string& goesOn, std::uint64_t nowMicros);

 private:
  StopSlot slot_;
  std::string one_, many_;
  std::uint64_t unsaid_ = 0;
  bool said_ = false;
  std::uint64_t saidAt_ = 0;
};

// Says on standard error when php ended badly (a status other than 0, or a
// signal), as a ThrottledFailure.
class ScriptEnds {
 public:
  explicit ScriptEnds(std::string script) : script_(std::move(script)) {}
  void note(int waitStatus, std::uint64_t nowMicros);

 private:
  std::string script_;
  ThrottledFailure failures_{StopSlot::ScriptFailed, "failed run", "failed runs"};
};

// Says on standard error when php could not be started (not on PATH, not
// executable), as a ThrottledFailure.
class ScriptStarts {
 public:
  void note(const std::string& error, std::uint64_t nowMicros) { failures_.note(error, "", nowMicros); }

 private:
  ThrottledFailure failures_{StopSlot::ScriptNotStarted, "failed start", "failed starts"};
};

// Makes SIGTERM and SIGINT, where they are at their default, stop
// thermowatch as they would, after the running script's group
// (passSignalToScript(), endScriptAtStop()) and the counts not said yet
// (sayPendingAtStop()).
void handleStopSignals();

// Passes `sig` on to the running script's group, if one runs. Safe in a
// signal handler: a stop handler of thermowatch's own calls it first.
void passSignalToScript(int sig);

// At a stop, after passSignalToScript(): waits for the running script's
// group to end, at most kScriptGraceMillis, then ends what is left of it
// with SIGKILL, so that nothing of it outlives thermowatch (a script that
// handles SIGTERM, a child that ignores it). Safe in a signal handler;
// returns at once when no script runs.
void endScriptAtStop();

// Makes thermowatch the reaper of what the script leaves when it ends (a
// child subreaper): php's own children that outlive it come back to
// thermowatch, which waits for them as they end, instead of leaving them
// zombies of the script's group for an init that reaps slowly, or not at
// all (thermowatch itself as a container's first process). Then a group
// whose members have all ended is empty at once, and a stop does not wait
// the grace for it.
void becomeScriptsReaper();

// Reaps, without waiting, what a script left that has ended since, while
// no script runs (runAndWait() reaps while one does), at most every fifth
// of a second: called from the listening loop's regular calls
// (keepAlive()), so that a script's leftovers never stay zombies until the
// next reading.
void reapLeftovers();

}  // namespace thermowatch
