/*
 * Counts SIGHUPs in a signal handler and leaves the printing to a later ordinary call, since stdio
 * is not async-signal-safe.
 */
#include "thermowatch/hangup.h"

#include <signal.h>

#include <atomic>
#include <cstdio>

namespace thermowatch {
namespace {

std::atomic<unsigned> hangups{0};
unsigned said = 0;

void noteHangup(int) { hangups.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void keepRunningAtHangup() {
  struct sigaction now {}, before {};
  sigaction(SIGHUP, nullptr, &before);
  if (before.sa_handler != SIG_DFL) return;  // ignored (nohup) stays ignored
  now.sa_handler = noteHangup;
  sigemptyset(&now.sa_mask);
  // Restartable system calls the handler interrupts resume instead of failing with EINTR.
  now.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &now, nullptr);
}

void sayHangup() {
  const unsigned seen = hangups.load(std::memory_order_relaxed);
  // Three signals between two calls raise the count by 3 but give one line.
  if (seen == said) return;
  said = seen;
  std::fprintf(stderr,
               "thermowatch: SIGHUP: the settings are read at start only; restart thermowatch to apply "
               "changed ones (systemctl restart thermowatch); listening goes on\n");
}

}  // namespace thermowatch
