#include "gpio/timed_sender.h"

namespace board {
namespace {

void waitUntil(Clock& clock, std::uint64_t deadline, std::uint64_t spin) {
  if (deadline > spin) clock.sleepUntil(deadline - spin);
  clock.spinUntil(deadline);
}

}  // namespace

bool sendSpans(OutputLine& line, Clock& clock, const std::vector<Span>& spans, const SendOptions& options,
               SendReport& report) {
  report = SendReport{};
  const int rest = options.restLevel ? 1 : 0;
  const std::uint64_t start = clock.nowNanos() + options.startDelayNanos;
  report.startNanos = start;
  std::uint64_t due = 0;  // ns after start
  int level = -1;         // unknown until the first set
  bool ok = true;
  auto set = [&](int to) {
    waitUntil(clock, start + due, options.spinNanos);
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
    if (level != rest) return set(rest);
    waitUntil(clock, start + due, options.spinNanos);
    return true;
  }
  // A write failed: try the rest level at once, whatever the line was left at.
  std::string ignored;
  line.setLevel(rest, ignored);
  return false;
}

}  // namespace board
