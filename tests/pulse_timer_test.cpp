// The pulse timer's rule itself, fed the same line every way it is fed:
// polls on the virtual clock one at a time (as pulseIn polls a replay),
// the analytic jump over each steady level (as the analysis replays a
// recording), and the line's edges (as edge timing hears it), each straight
// into the rule and through the code that feeds it in the programs. Every
// figure is exact: the virtual clock moves a microsecond a clock read.
#include "pulse/pulse_timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpio/board.h"
#include "gpio/replay_line.h"
#include "pulse/pulse_in.h"
#include "pulsecap/receiver_pulses.h"
#include "pulsecap/replayed_pulses.h"
#include "recording/pulse_list_reader.h"
#include "recording/pulse_pair.h"
#include "support/polled_replay.h"

namespace {

using recording::PulsePair;
using Pulses = std::vector<unsigned>;

// The line a recording plays: its edges' times in us, falls at even places
// and rises at odd ones, starting HIGH at 0.
struct Line {
  explicit Line(const std::vector<PulsePair>& pairs) {
    std::uint64_t t = 0;
    for (const PulsePair& p : pairs) {
      t += p.mark;
      edges.push_back(t);
      t += p.space;
      edges.push_back(t);
    }
  }
  int levelAt(std::uint64_t t) const {
    std::size_t passed = 0;
    while (passed < edges.size() && edges[passed] <= t) ++passed;
    return passed % 2 == 0 ? board::HIGH : board::LOW;
  }
  std::uint64_t end() const { return edges.empty() ? 0 : edges.back(); }
  // The edges as an edge source hands them out: the two edges of a span of
  // no time cancel out.
  std::vector<board::Edge> heard() const {
    std::vector<board::Edge> out;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (i + 1 < edges.size() && edges[i + 1] == edges[i]) {
        ++i;
        continue;
      }
      out.push_back({edges[i] * 1000, i % 2 == 0 ? board::LOW : board::HIGH, 0});
    }
    return out;
  }
  std::vector<std::uint64_t> edges;
};

// The rule fed polls one at a time on a virtual clock, call after call, as
// pulseIn polls a replay: the calls returned before the replay's end is
// found, at the second level read from the line's last edge on.
Pulses byPolls(const Line& line) {
  // The level of the line from `t` on, a step at a time: times only grow.
  std::size_t passed = 0;
  auto levelAt = [&](std::uint64_t t) {
    while (passed < line.edges.size() && line.edges[passed] <= t) ++passed;
    return passed % 2 == 0 ? board::HIGH : board::LOW;
  };
  std::uint64_t clock = 0;
  int readsAtTheEnd = 0;
  Pulses out;
  for (;;) {
    pulse::PulseTimer timer(board::LOW, pulse::kReceiverTimeoutMicros);
    timer.begin(clock++);
    for (;;) {
      readsAtTheEnd += clock >= line.end() ? 1 : 0;
      if (timer.read(levelAt(clock))) break;
      if (timer.clock(clock++)) break;
    }
    if (readsAtTheEnd >= 2) return out;
    out.push_back(timer.result());
  }
}

// The rule fed the line's edges, call after call: what the calls under way
// at the last edge would return is never heard.
Pulses byEdges(const Line& line) {
  pulse::PulseTimer timer(board::LOW, pulse::kReceiverTimeoutMicros, 1000);
  timer.follow(board::EdgeCursor{board::HIGH, 0, 0});
  timer.begin(0);
  Pulses out;
  for (const board::Edge& e : line.heard()) {
    while (timer.passed(e.nanos)) {
      out.push_back(timer.result());
      timer.begin(timer.deadline() + 1);
    }
    if (timer.edge(e)) {
      out.push_back(timer.result());
      timer.begin(e.nanos);
    }
  }
  return out;
}

// pulseIn on a replay with edge timing, until the replay ends.
bool& edgeReplayEnded() {
  static bool ended = false;
  return ended;
}
Pulses byPulseInOnEdges(const std::vector<PulsePair>& pairs) {
  edgeReplayEnded() = false;
  board::onReplayEnd([] { edgeReplayEnded() = true; });
  board::startReplay(pairs, board::ReplayClock::Virtual, board::Timing::Edge);
  Pulses out;
  for (;;) {
    const int t = pulse::pulseIn(0, board::LOW, pulse::kReceiverTimeoutMicros);
    if (edgeReplayEnded()) break;
    out.push_back(static_cast<unsigned>(t));
  }
  board::onReplayEnd(nullptr);
  return out;
}

// The analysis's replay: the jump over each steady level.
Pulses byAnalysis(const std::vector<PulsePair>& pairs) {
  recording::PulseListReader reader(pairs);
  board::ReplayLine line(reader, true);
  pulsecap::ReplayedPulses replayed(line);
  Pulses out;
  pulsecap::Pulse p{};
  while (replayed.next(p)) out.push_back(p.length);
  return out;
}

Pulses lows(const std::vector<pulse::Span>& spans) {
  Pulses out;
  for (const pulse::Span& s : spans)
    if (s.level == board::LOW) out.push_back(s.micros);
  return out;
}

// pulsecap's own polling as it records, on the virtual clock: the clock
// read that begins listening, the level read, then a poll (level, clock) a
// microsecond up to the line's end.
Pulses byRecorderPolls(const Line& line) {
  std::vector<pulse::Span> spans;
  pulsecap::PolledPulses timer(line.levelAt(1), 0);
  for (std::uint64_t t = 1; t <= line.end(); ++t) timer.poll(line.levelAt(t), t, spans);
  return lows(spans);
}

// The same polls made in steady runs of at most `most` polls (0: to the
// next change), as pulsecap makes them on a virtual-clock replay: each
// level's first poll alone, the rest of it at once.
Pulses byRecorderSteadyRuns(const Line& line, std::uint64_t most) {
  std::vector<pulse::Span> spans;
  pulsecap::PolledPulses timer(line.levelAt(1), 0);
  std::uint64_t t = 1;
  while (t <= line.end()) {
    const int level = line.levelAt(t);
    timer.poll(level, t, spans);
    std::uint64_t to = ++t;
    while (to <= line.end() && line.levelAt(to) == level && (most == 0 || to - t < most)) ++to;
    timer.steady(level, t, to, spans);
    t = to;
  }
  return lows(spans);
}

// pulsecap's edge timing as it records.
Pulses byRecorderEdges(const Line& line) {
  std::vector<pulse::Span> spans;
  pulsecap::EdgePulses timer(board::HIGH, 0);
  for (const board::Edge& e : line.heard()) timer.edge(e, spans);
  return lows(spans);
}

struct Case {
  const char* name;
  std::vector<PulsePair> line;  // HIGH then LOW, us, from time 0
  Pulses polled;                // what pulseIn returns polling, call by call
  Pulses edged;                 // and by edges
  Pulses recorderPolled;        // pulsecap's polls, when not `polled`
  Pulses replayEdged;           // pulseIn on an edge replay, when not `edged`
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a pulse after a wait, then one more: a poll short each",
       {{200, 1000}, {300, 2750}, {300, 0}}, {999, 2749}, {1000, 2750}, {}, {}},
      // Polling starts the pulse at the first read's clock read, a
      // microsecond after the reference; pulsecap's polls start it at the
      // clock read that began listening.
      {"a line LOW from the start", {{0, 500}, {300, 0}}, {498}, {500}, {499}, {}},
      {"pulses of one and two microseconds", {{300, 1}, {300, 2}, {300, 0}}, {0, 1}, {1, 2}, {}, {}},
      {"a wait that outlasts the second", {{1500000, 300}, {300, 0}}, {0, 299}, {0, 300}, {}, {}},
      // The rest after each timeout is timed afresh: polling, from the next
      // call's first reads (pulsecap's polls lack the call's own reference
      // read: a microsecond more a timeout); by edges, from just past the
      // deadline. On an edge replay the next call's reference is the
      // replay's clock, which a wait moves on in whole microseconds: past
      // the first deadline by a microsecond, so the second comes 999 ns
      // later.
      {"a LOW the second cuts twice, then its rest",
       {{300, 2500000}, {300, 400}, {300, 0}}, {0, 0, 500294, 399}, {0, 0, 500300, 400}, {0, 0, 500296, 399},
       {0, 0, 500299, 400}},
      // The last LOW read at the reference plus the second is in time; by
      // edges, an edge at the deadline is.
      {"a LOW of exactly the second from the start", {{0, 1000000}, {300, 0}}, {999998}, {1000000}, {999999}, {}},
      {"a microsecond more", {{0, 1000001}, {300, 0}}, {999999}, {0, 1}, {1000000}, {}},
      {"two microseconds more", {{0, 1000002}, {300, 0}}, {0}, {0, 2}, {}, {}},
      // The LOW is first read at the reference plus the second: that read's
      // clock read starts the pulse, untested; the next times out.
      {"a LOW reached at the second itself", {{1000000, 300}, {300, 0}}, {0, 296}, {0, 300}, {0, 297}, {}},
      {"a LOW reached a microsecond after it", {{1000001, 300}, {300, 0}}, {0, 296}, {0, 300}, {0, 297}, {}},
      // A LOW of one read, reached at the poll that would time out, ends at
      // the next read: the next call's reference is that read's time, which
      // shifts the timeout after it.
      {"a one-read LOW at the second, then a LOW at the next one",
       {{1000001, 1}, {999999, 300}, {300, 0}}, {0, 0, 295}, {0, 1, 0, 299}, {0, 0, 296}, {}},
      {"HIGHs of no time join LOWs", {{300, 400}, {0, 500}, {0, 0}, {300, 600}, {300, 0}}, {899, 599},
       {900, 600}, {}, {}},
  };
  return all;
}

TEST(PulseTimer, FedTheSameLineEveryWayItMeasuresAsTheReceiversDo) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Line line(c.line);
    // Polling on the virtual clock: the rule a poll at a time, pulseIn on
    // a replay, and the analysis's jump over each steady level.
    EXPECT_EQ(byPolls(line), c.polled);
    EXPECT_EQ(testing_support::pulsesOfPolledReplay(c.line), c.polled);
    EXPECT_EQ(byAnalysis(c.line), c.polled);
    // By edges: the rule an edge at a time, and pulseIn on a replay.
    EXPECT_EQ(byEdges(line), c.edged);
    EXPECT_EQ(byPulseInOnEdges(c.line), c.replayEdged.empty() ? c.edged : c.replayEdged);
    // What pulsecap's recorder works out for its decoders and its counts.
    EXPECT_EQ(byRecorderPolls(line), c.recorderPolled.empty() ? c.polled : c.recorderPolled);
    // ... and the same on a virtual-clock replay, each steady level's polls
    // at once, however the level is split into runs.
    for (std::uint64_t most : {0u, 1u, 7u})
      EXPECT_EQ(byRecorderSteadyRuns(line, most), c.recorderPolled.empty() ? c.polled : c.recorderPolled)
          << "runs of at most " << most;
    EXPECT_EQ(byRecorderEdges(line), c.edged);
  }
}

TEST(PulseTimer, AStreamOfCallsGivesTheHighItWaitedThenTheLowItReturns) {
  // HIGH 200, LOW 1000, HIGH 300, LOW 2750: the first wait began before
  // listening did (not known: 0); the second is timed from the first
  // pulse's end to the second's start, ends at the pulse's start.
  const Line line({{200, 1000}, {300, 2750}, {300, 0}});
  std::vector<pulse::Span> spans;
  pulsecap::EdgePulses edged(board::HIGH, 0);
  for (const board::Edge& e : line.heard()) edged.edge(e, spans);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].level, board::HIGH);
  EXPECT_EQ(spans[0].micros, 0u);
  EXPECT_EQ(spans[0].end, 200u);
  EXPECT_EQ(spans[1].level, board::LOW);
  EXPECT_EQ(spans[1].micros, 1000u);
  EXPECT_EQ(spans[1].end, 1200u);
  EXPECT_EQ(spans[2].level, board::HIGH);
  EXPECT_EQ(spans[2].micros, 300u);
  EXPECT_EQ(spans[2].end, 1500u);
  EXPECT_EQ(spans[3].micros, 2750u);
  EXPECT_EQ(spans[3].end, 4250u);

  // Polled, the HIGH runs from the last clock read of the LOW to the first
  // of the next: a poll longer, as the LOW is a poll shorter. A LOW ends at
  // the read that saw it over.
  spans.clear();
  pulsecap::PolledPulses polled(line.levelAt(1), 0);
  for (std::uint64_t t = 1; t <= line.end(); ++t) polled.poll(line.levelAt(t), t, spans);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[1].micros, 999u);
  EXPECT_EQ(spans[1].end, 1200u);
  EXPECT_EQ(spans[2].level, board::HIGH);
  EXPECT_EQ(spans[2].micros, 301u);
  EXPECT_EQ(spans[2].end, 1500u);
  EXPECT_EQ(spans[3].micros, 2749u);

  // After a timeout the wait before the next pulse is not known.
  spans.clear();
  pulsecap::EdgePulses late(board::HIGH, 0);
  for (const board::Edge& e : Line({{1500000, 300}, {300, 0}}).heard()) late.edge(e, spans);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].micros, 0u);  // the wait that timed out
  EXPECT_EQ(spans[1].micros, 0u);  // the timeout pulseIn returns
  EXPECT_EQ(spans[1].end, 1000000u);
  EXPECT_EQ(spans[2].micros, 0u);
  EXPECT_EQ(spans[3].micros, 300u);
}

TEST(PulseTimer, ALostEdgeFailsThePulseItSpansAndIsCounted) {
  struct LossCase {
    const char* name;
    std::vector<board::Edge> edges;
    Pulses pulses;
    std::uint32_t lost;
  };
  const std::uint64_t us = 1000;
  const LossCase cases[] = {
      {"the source says events were lost", {{100 * us, 0}, {400 * us, 1, 2}, {700 * us, 0}, {900 * us, 1}},
       {0, 200}, 2},
      {"two rises in a row", {{100 * us, 0}, {400 * us, 1}, {600 * us, 1}, {700 * us, 0}, {900 * us, 1}},
       {300, 0, 200}, 1},
      {"two falls in a row", {{100 * us, 0}, {400 * us, 0}, {700 * us, 1}}, {0, 300}, 1},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    pulse::PulseTimer timer(board::LOW, pulse::kReceiverTimeoutMicros, 1000);
    timer.follow(board::EdgeCursor{board::HIGH, 0, 0});
    timer.begin(0);
    Pulses got;
    std::uint32_t lost = 0;
    for (const board::Edge& e : c.edges) {
      const bool over = timer.edge(e);
      lost += timer.lost();
      if (over) {
        got.push_back(timer.result());
        timer.begin(e.nanos);
      }
    }
    EXPECT_EQ(got, c.pulses);
    EXPECT_EQ(lost, c.lost);
  }
}

TEST(PulseTimer, TheJumpOverASteadyLevelIsWhatItsPollsDoOneByOne) {
  // From every phase of a call, over stretches that end just before, at
  // and just after the timeout: the same call state and the same poll.
  const std::uint64_t limit = 100;
  for (int level : {board::LOW, board::HIGH}) {
    for (bool timing : {false, true}) {
      for (std::uint64_t from : {1u, 50u, 99u, 100u, 101u, 102u}) {
        for (std::uint64_t to : {from, from + 1, from + 2, std::uint64_t{100}, std::uint64_t{101},
                                 std::uint64_t{102}, std::uint64_t{103}, std::uint64_t{300}}) {
          if (to < from) continue;
          SCOPED_TRACE(std::to_string(level) + (timing ? " timing" : " waiting") + " from " +
                       std::to_string(from) + " to " + std::to_string(to));
          pulse::PulseTimer jumped(board::LOW, static_cast<int>(limit)), polled(board::LOW, static_cast<int>(limit));
          jumped.begin(0);
          polled.begin(0);
          std::uint64_t t = 1;
          if (timing) {  // the LOW reached at 1
            jumped.steady(board::LOW, t, t + 1);
            polled.read(board::LOW);
            polled.clock(t);
            ++t;
          }
          const std::uint64_t start = std::max(t, from);
          const std::uint64_t at = jumped.steady(level, start, to);
          std::uint64_t stopped = to;
          for (std::uint64_t p = start; p < to; ++p) {
            if (polled.read(level) || polled.clock(p)) {
              stopped = p;
              break;
            }
          }
          EXPECT_EQ(at, stopped);
          EXPECT_EQ(jumped.over(), polled.over());
          if (polled.over()) {
            EXPECT_EQ(jumped.result(), polled.result());
            EXPECT_EQ(jumped.sawEnd(), polled.sawEnd());
          } else {
            // Still under way: both end the same way at the next read.
            EXPECT_EQ(jumped.read(board::HIGH), polled.read(board::HIGH));
            EXPECT_EQ(jumped.result(), polled.result());
          }
        }
      }
    }
  }
}

}  // namespace
