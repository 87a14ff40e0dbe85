// The sending loop: drives an output line through a list of spans, each
// level set at its own absolute deadline on the clock it is handed, so that
// a late edge never pushes back the ones after it. On the monotonic clock
// it sleeps (clock_nanosleep to an absolute time) until a little before each
// deadline, then reads the clock in a busy loop until it; on the virtual
// clock each deadline is met exactly. It measures how late each edge came,
// and always leaves the line at rest (LOW) at the end, also when a write
// fails.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "gpio/clock.h"
#include "gpio/output_line.h"

namespace board {

struct Span {
  int level;             // 0 LOW, 1 HIGH
  std::uint64_t micros;  // how long; a span of 0 sets nothing
};

struct SendOptions {
  // Time 0 this long after the call, for the caller to settle.
  std::uint64_t startDelayNanos = 0;
  // The busy wait before each deadline, which a sleep would overshoot; 0
  // sleeps right up to it (on one CPU a spin would starve the rest).
  std::uint64_t spinNanos = 50000;
  // The level the line is left at: LOW, a transmitter's off. A line that
  // stands for a receiver's output may rest HIGH.
  int restLevel = 0;
  // Set (by a signal handler) to stop the send: it is looked at before
  // each edge and at least every kStopCheckNanos while asleep; the line is
  // then set to rest at once. Null: never stopped.
  const volatile std::sig_atomic_t* stop = nullptr;
};

// How long a sleep towards a deadline lasts at most when a send may be
// stopped, so that a stop ends it within this.
constexpr std::uint64_t kStopCheckNanos = 5000000;

// One level set: when it was due and when it was set, in ns after time 0
// (the clock read just before the write).
struct SentEdge {
  int level;
  std::uint64_t dueNanos;
  std::uint64_t sentNanos;
  std::uint64_t lateNanos() const { return sentNanos > dueNanos ? sentNanos - dueNanos : 0; }
};

struct SendReport {
  std::uint64_t startNanos = 0;  // time 0 on the clock
  // Each level change, in order, the last one setting the rest level when
  // the spans end elsewhere. Runs of one level are one change; the first
  // span's level is set whatever the line was.
  std::vector<SentEdge> edges;
  std::uint64_t latestLateNanos = 0;
  std::string error;  // why a write failed, if one did
  bool stopped = false;  // the stop flag ended the send early
};

// Sends `spans` on `line`, returning at the end of the last one. False,
// with report.error, when a write failed, or with report.stopped when the
// stop flag was set: the line is then set to rest at once, and nothing more
// is sent.
bool sendSpans(OutputLine& line, Clock& clock, const std::vector<Span>& spans, const SendOptions& options,
               SendReport& report);

}  // namespace board
