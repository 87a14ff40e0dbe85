/*
 * Sorts signals into those that stop thermowatch and those it ignores, and names the one that
 * stopped it. stopSignals() builds its set afresh at each call, while ignoreHarmlessSignals()
 * records what it ignored in shared state, which signalsIgnoredHere() hands to runAndWait() so
 * that php starts with those at their default.
 */
#include "thermowatch/stop_signals.h"

#include <cstring>

#include "cli/ending_signals.h"
#include "thermowatch/held_output.h"

namespace thermowatch {
namespace {

constexpr int kIgnored[] = {SIGUSR1, SIGUSR2, SIGXFSZ};

sigset_t ignoredHere;
bool ignoredSetUp = false;

}  // namespace

void stopSignals(sigset_t& set) {
  sigemptyset(&set);
  // Every signal that would end it, but SIGHUP (said, and listening goes
  // on) and those it ignores.
  for (int sig : cli::endingSignals())
    if (sig != SIGHUP && sig != SIGUSR1 && sig != SIGUSR2) sigaddset(&set, sig);
}

bool isStopSignal(int sig) {
  sigset_t set;
  stopSignals(set);
  return sigismember(&set, sig) == 1;
}

void ignoreHarmlessSignals() {
  if (!ignoredSetUp) {
    sigemptyset(&ignoredHere);
    sigaddset(&ignoredHere, SIGPIPE);
    ignoredSetUp = true;
  }
  for (int sig : kIgnored) {
    struct sigaction before {};
    sigaction(sig, nullptr, &before);
    // One already ignored or handled is left alone and not recorded, so a signal ignored
    // beforehand stays ignored in php too.
    if (before.sa_handler != SIG_DFL) continue;
    signal(sig, SIG_IGN);
    sigaddset(&ignoredHere, sig);
  }
}

void signalsIgnoredHere(sigset_t& set) {
  if (ignoredSetUp) {
    set = ignoredHere;
    return;
  }
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
}

// Called from passOn(), a signal handler, hence the fixed buffer and plain copies.
void sayStopSignal(int sig) {
  if (sig == SIGTERM || sig == SIGINT) return;
  char line[96] = "thermowatch: stopped by ";
  std::size_t n = std::strlen(line);
  const char* name = sig >= SIGRTMIN && sig <= SIGRTMAX ? nullptr : sigabbrev_np(sig);
  if (name != nullptr) {
    const char* sigWord = "SIG";
    std::memcpy(line + n, sigWord, 3);
    n += 3;
    const std::size_t len = std::strlen(name);
    std::memcpy(line + n, name, len);
    n += len;
  } else {
    const char* word = "real-time signal SIGRTMIN+";
    std::memcpy(line + n, word, std::strlen(word));
    n += std::strlen(word);
    int k = sig - SIGRTMIN;
    char digits[8];
    int d = 0;
    // Digits come out last first, then are written reversed: for SIGRTMIN+12, '2' and '1' are
    // stored and "12" is written.
    do {
      digits[d++] = static_cast<char>('0' + k % 10);
      k /= 10;
    } while (k > 0 && d < 8);
    while (d > 0) line[n++] = digits[--d];
  }
  line[n++] = '\n';
  writeAtStop(line, n);
}

}  // namespace thermowatch
