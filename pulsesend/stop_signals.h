// The signals that end a send early (SIGTERM, SIGINT, SIGHUP): each sets a
// flag that the sending loop looks at, so that the program, not the
// handler, drives the line LOW and finishes what it writes. A signal the
// program was started with ignored (nohup, a service manager's setting)
// stays ignored.
#pragma once

#include <csignal>

namespace pulsesend {

// Installs the handlers. The flag is 0 until one of the signals comes.
void catchStopSignals();
const volatile std::sig_atomic_t& stopFlag();

// The signal that came, or 0.
int stopSignal();

}  // namespace pulsesend
