// The signals that end or stop a send. Each one that would end the process
// (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, the
// real-time signals, ... and a fault signal sent by another process) sets a
// flag that the sending loop looks at, so that the program, not the
// handler, drives the line LOW and finishes what it writes, then ends by
// that signal. The job-control stops (SIGTSTP, SIGTTIN, SIGTTOU) set another:
// the loop drives the line LOW, then stops the process by that signal;
// SIGCONT is counted, so that after a stop no frame is finished from its
// middle. A signal the program was started with ignored (nohup, a service
// manager's setting) stays ignored. A fault of the program's own (a
// SIGSEGV that no one sent) ends it as before the handlers were set.
#pragma once

#include <csignal>

namespace pulsesend {

// Installs the handlers. The flags are 0 until one of the signals comes.
void catchStopSignals();
const volatile std::sig_atomic_t& stopFlag();

// The signal that came, or 0.
int stopSignal();

// Set to the job-control signal that asks for a stop; cleared by the
// sending loop, which then calls suspendBy(it).
volatile std::sig_atomic_t& suspendFlag();

// Stops the process by `signal`, as it would have been stopped without a
// handler; returns once it goes on (SIGCONT).
void suspendBy(int signal);

// How many SIGCONTs came.
const volatile std::sig_atomic_t& continuedCount();

}  // namespace pulsesend
