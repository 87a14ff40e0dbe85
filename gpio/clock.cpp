#include "gpio/clock.h"

#include <cerrno>
#include <ctime>

#include "gpio/monotonic_clock.h"

namespace board {

std::uint64_t MonotonicClock::micros() { return monotonicMicros(); }
std::uint64_t MonotonicClock::nowMicros() { return monotonicMicros(); }
std::uint64_t MonotonicClock::nowNanos() { return monotonicNanos(); }

void MonotonicClock::sleepUntil(std::uint64_t nanos) {
  const timespec ts{static_cast<time_t>(nanos / 1000000000u), static_cast<long>(nanos % 1000000000u)};
  // clock_nanosleep returns its error: sleep again only when a signal cut
  // it short; any other error would come back at once, for ever.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void MonotonicClock::spinUntil(std::uint64_t nanos) {
  while (monotonicNanos() < nanos) {
  }
}

void MonotonicClock::sleepFor(std::uint64_t micros) {
  timespec ts{static_cast<time_t>(micros / 1000000u), static_cast<long>(micros % 1000000u) * 1000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

}  // namespace board
