#include "pulsesend/stop_signals.h"

#include <signal.h>

#include <initializer_list>

#include "cli/ending_signals.h"

namespace pulsesend {
namespace {

volatile std::sig_atomic_t stopping = 0;
volatile std::sig_atomic_t which = 0;
volatile std::sig_atomic_t suspending = 0;
volatile std::sig_atomic_t continued = 0;

// What a fault signal did before: its own fault ends the program so.
struct sigaction faultBefore[NSIG];

bool isFault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP ||
         signal == SIGSYS;
}

void onStop(int signal, siginfo_t* info, void*) {
  // A fault of the program itself (not one sent by kill or raise): the
  // handler it had, which the faulting instruction meets again.
  if (isFault(signal) && info != nullptr && info->si_code > 0) {
    sigaction(signal, &faultBefore[signal], nullptr);
    return;
  }
  if (which == 0) which = signal;
  stopping = 1;
}

void onSuspend(int signal) {
  if (suspending == 0) suspending = signal;
}

void onContinue(int) { continued = continued + 1; }

bool ignored(int signal) {
  struct sigaction old {};
  return sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
}

void install(int signal, void (*handler)(int), void (*infoHandler)(int, siginfo_t*, void*)) {
  if (ignored(signal)) return;
  struct sigaction action {};
  if (infoHandler != nullptr) {
    action.sa_sigaction = infoHandler;
    action.sa_flags = SA_SIGINFO;
  } else {
    action.sa_handler = handler;
  }
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write the signal comes in (standard error into a pipe
  // that nothing reads) returns, so that the stop is never held by it; the
  // sending loop sees the flag within a few ms of sleep (kStopCheckNanos).
  sigaction(signal, &action, isFault(signal) ? &faultBefore[signal] : nullptr);
}

}  // namespace

void catchStopSignals() {
  // Every signal whose default ends the process, but SIGKILL, which
  // nothing catches, and SIGPIPE and SIGXFSZ, which the program ignores (a
  // write that fails says why).
  // The fault signals too, when another process sends them.
  for (const int signal : cli::endingSignals()) install(signal, nullptr, onStop);
  for (const int signal : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) install(signal, nullptr, onStop);
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) install(signal, onSuspend, nullptr);
  install(SIGCONT, onContinue, nullptr);
}

const volatile std::sig_atomic_t& stopFlag() { return stopping; }

int stopSignal() { return which; }

volatile std::sig_atomic_t& suspendFlag() { return suspending; }

const volatile std::sig_atomic_t& continuedCount() { return continued; }

void suspendBy(int signal) {
  struct sigaction action {}, old {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, &old);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &only, &before);
  raise(signal);  // stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &old, nullptr);
}

}  // namespace pulsesend
