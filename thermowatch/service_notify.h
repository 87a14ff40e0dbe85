// Telling the service manager how the receiver is: ready once its line is
// set up, then alive as it listens. systemd's notification protocol is one
// datagram of "KEY=VALUE" lines to the socket named in NOTIFY_SOCKET; it is
// written here in a few lines rather than with libsystemd, for the one
// message it needs, so that the receiver depends on nothing more and runs
// as it did where no service manager asks (no NOTIFY_SOCKET: every call does
// nothing).
#pragma once

#include <cstdint>

namespace thermowatch {

// Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID, once, at the first
// call of any of these.
void notifyReady();

// Feeds the watchdog early enough that feeds are at most half its interval
// apart, allowing for the second a listening wait may take before the next
// call; cheap otherwise (a clock read). Called from every wait of the
// listening loop: between pulses (the pulse timer returns at least once a
// second, so the interval must be over 2 s: the unit asks for 30), while a
// script runs, in the pause.
void keepAlive();

// Whether the service manager watches for keepAlive(), and how often it
// wants it at the least (us); 0 when it does not.
std::uint64_t watchdogMicros();

// The longest a wait should sleep between keepAlive() calls: a second, or
// a quarter of the watchdog's interval when that is shorter (ms, at least 1).
std::uint64_t waitStepMillis();

}  // namespace thermowatch
