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

bool sendFrames(OutputLine& line, Clock& clock, const std::vector<TimedFrame>& frames, const SendOptions& options,
                unsigned maxResends, FramesReport& report) {
  report = FramesReport{};
  const std::uint64_t start = clock.nowNanos() + options.startDelayNanos;
  std::uint64_t at = 0;  // ns after start: where the next frame begins
  int level = -1;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const TimedFrame& frame = frames[f];
    std::uint64_t length = 0;
    for (const Span& s : frame.spans) length += s.micros * 1000u;
    for (unsigned sends = 0;; ++sends) {
      SendReport one;
      // Each frame ends where it ends; only the last one's end sets rest.
      const bool ok = sendFrom(line, clock, frame.spans, options, start + at, level, f + 1 == frames.size(), one);
      const std::size_t before = report.edges.size();
      for (const SentEdge& e : one.edges) {
        report.edges.push_back({e.level, e.dueNanos + at, e.sentNanos + at});
        report.edgeFrame.push_back(f);
      }
      if (!ok) {
        report.error = one.error;
        report.stopped = one.stopped;
        return false;
      }
      at += length;
      level = one.edges.empty() ? level : one.edges.back().level;
      if (frame.marginNanos == 0 || one.latestLateNanos <= frame.marginNanos) break;
      const bool again = sends < maxResends;
      report.late.push_back({f, one.latestLateNanos, again});
      auto worst = [&](std::uint64_t& late, std::uint64_t& margin, bool first) {
        if (one.latestLateNanos > late) late = one.latestLateNanos;
        if (first || frame.marginNanos < margin) margin = frame.marginNanos;
      };
      if (!again) {
        worst(report.spoiledLateNanos, report.spoiledMarginNanos, report.spoiled == 0);
        ++report.spoiled;
        break;
      }
      worst(report.resentLateNanos, report.resentMarginNanos, report.resends == 0);
      ++report.resends;
      // The edges of a send that is sent again are not kept (only its
      // worst lateness is), so that what a send holds stays its own size.
      report.edges.resize(before);
      report.edgeFrame.resize(before);
    }
  }
  return true;
}

}  // namespace board
