#include "bench/poll_resolution.h"

#include <time.h>

#include <algorithm>
#include <cstdint>

#include "bench/bench_support.h"
#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace bench {
namespace {

volatile long sink;

// The floor: what one poll cannot do without, measured the same way.
double floorOnce(long polls) {
  board::startReplay({{1000, 3600u * 1000000u}}, board::ReplayClock::Real);
  timespec ts;
  const double start = wallSeconds();
  for (long i = 0; i < polls; ++i) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    sink = board::digitalRead(0) + ts.tv_nsec;
  }
  return (wallSeconds() - start) * 1e9 / static_cast<double>(polls);
}

// pulseIn over a 300 ms LOW pulse, LOW from the start: its length over the
// polls it took.
double pollOnce() {
  board::startReplay({{0, 300000}, {1000000, 0}}, board::ReplayClock::Real);
  const std::uint64_t before = board::replayReads();
  const int length = pulse::pulseIn(0, board::LOW, pulse::kReceiverTimeoutMicros);
  const std::uint64_t reads = board::replayReads() - before;
  return static_cast<double>(length) * 1000.0 / static_cast<double>(reads);
}

}  // namespace

PollResolution measurePollResolution() {
  // Best of several runs for each, so that a preemption spoils neither.
  PollResolution r{1e9, 1e9};
  for (int run = 0; run < 7; ++run) {
    r.floorNs = std::min(r.floorNs, floorOnce(5000000));
    r.pollNs = std::min(r.pollNs, pollOnce());
  }
  return r;
}

}  // namespace bench
