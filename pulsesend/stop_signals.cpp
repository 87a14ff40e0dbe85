#include "pulsesend/stop_signals.h"

#include <signal.h>

#include <initializer_list>

namespace pulsesend {
namespace {

volatile std::sig_atomic_t stopping = 0;
volatile std::sig_atomic_t which = 0;

void onStop(int signal) {
  if (which == 0) which = signal;
  stopping = 1;
}

}  // namespace

void catchStopSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // A write the signal comes in is taken up again (SA_RESTART); the
    // sending loop sees the flag within a few ms of sleep (kStopCheckNanos).
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

const volatile std::sig_atomic_t& stopFlag() { return stopping; }

int stopSignal() { return which; }

}  // namespace pulsesend
