// Which signals stop thermowatch and which it ignores. Every signal whose
// default would end the process, bar the faults a program raises on itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS), is one or the
// other, so that none ends the receiver silently and leaves the script's
// group running on:
//  - stop, as SIGTERM does (the script's group sent SIGTERM, then SIGKILL
//    after the grace; the counts not said yet said): SIGTERM, SIGINT,
//    SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
//    SIGSTKFLT and the real-time signals; thermowatch then ends by that
//    signal, as it would have;
//  - ignored: SIGUSR1 and SIGUSR2 (asked of daemons to reopen a log or the
//    like: thermowatch has nothing of the kind, and a stray one must not
//    lose the receiver), SIGXFSZ (a file too large for its limit: the write
//    fails instead, said as any failed write of standard output is), and,
//    set elsewhere, SIGPIPE; SIGHUP keeps it running (hangup.h).
// One ignored or handled when thermowatch starts stays as it was.
#pragma once

#include <signal.h>

namespace thermowatch {

// The signals that stop thermowatch, in `set`.
void stopSignals(sigset_t& set);

// Whether `sig` is one that stops thermowatch.
bool isStopSignal(int sig);

// Ignores SIGUSR1, SIGUSR2 and SIGXFSZ where they are at their default.
void ignoreHarmlessSignals();

// The signals thermowatch ignores that a program it starts gets at their
// default (SIGPIPE among them), in `set`.
void signalsIgnoredHere(sigset_t& set);

// Writes "thermowatch: stopped by SIGNAME" to standard error, for a stop by
// a signal other than SIGTERM or SIGINT (whose end its status says as any
// service manager or shell expects). Async-signal-safe.
void sayStopSignal(int sig);

}  // namespace thermowatch
