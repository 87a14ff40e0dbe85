#include "gpio/timed_sender.h"

namespace board {
namespace {

bool stopped(const SendOptions& options) { return options.stop != nullptr && *options.stop != 0; }

// Sleeps to a little before `deadline`, then spins to it. False when the
// stop flag is set first: a sleep is cut into stretches of kStopCheckNanos
// so that the flag is seen soon after a signal sets it.
bool waitUntil(Clock& clock, std::uint64_t deadline, const SendOptions& options) {
  const std::uint64_t spin = options.spinNanos;
  if (deadline > spin) {
    const std::uint64_t wake = deadline - spin;
    if (options.stop == nullptr) {
      clock.sleepUntil(wake);
    } else {
      for (std::uint64_t now = clock.nowNanos(); now < wake && !stopped(options); now = clock.nowNanos())
        clock.sleepUntil(wake - now > kStopCheckNanos ? now + kStopCheckNanos : wake);
    }
  }
  if (stopped(options)) return false;
  clock.spinUntil(deadline);
  return !stopped(options);
}

// Sends `spans` from `start` on the clock, the line at `level` before (-1:
// unknown: the first span's level is set whatever it is). `endAtRest`:
// the line is set to rest at the end of the last span, else it is left as
// the spans leave it (for what is sent next).
bool sendFrom(OutputLine& line, Clock& clock, const std::vector<Span>& spans, const SendOptions& options,
              std::uint64_t start, int level, bool endAtRest, SendReport& report) {
  report = SendReport{};
  const int rest = options.restLevel ? 1 : 0;
  report.startNanos = start;
  std::uint64_t due = 0;  // ns after start
  bool ok = true;
  auto set = [&](int to) {
    if (!waitUntil(clock, start + due, options)) {
      report.stopped = true;
      return false;
    }
    const std::uint64_t now = clock.nowNanos();
    SentEdge edge{to, due, now > start ? now - start : 0};
    if (!line.setLevel(to, report.error)) return false;
    level = to;
    report.edges.push_back(edge);
    if (edge.lateNanos() > report.latestLateNanos) report.latestLateNanos = edge.lateNanos();
    return true;
  };
  for (const Span& span : spans) {
    if (span.micros == 0) continue;
    const int to = span.level ? 1 : 0;
    if (to != level && !set(to)) {
      ok = false;
      break;
    }
    due += span.micros * 1000u;
  }
  if (ok) {
    // The send lasts to the end of its last span, whether or not that
    // leaves the line at rest.
    if (endAtRest && level != rest) {
      if (set(rest)) return true;
      if (!report.stopped) return false;  // the rest level itself failed: not tried again
    } else if (waitUntil(clock, start + due, options)) {
      return true;
    } else {
      report.stopped = true;
    }
  }
  // A write failed, or the send was stopped: the rest level at once,
  // whatever the line was left at.
  std::string ignored;
  line.setLevel(rest, ignored);
  return false;
}

}  // namespace

bool sendSpans(OutputLine& line, Clock& clock, const std::vector<Span>& spans, const SendOptions& options,
               SendReport& report) {
  return sendFrom(line, clock, spans, options, clock.nowNanos() + options.startDelayNanos, -1, true, report);
}

}  // namespace board
