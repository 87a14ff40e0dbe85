// pulsesend's parts below its main: the plan of what goes on the line, and
// the lateness figures of -v; and the sending loop stopped midway.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>


#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "gpio/timed_sender.h"
#include "pulsesend/lateness.h"
#include "pulsesend/send_plan.h"
#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"

namespace {

TEST(SendLateness, MedianP99AndMaxAreTheNearestRanksOfTheItemsEdges) {
  struct Case {
    std::vector<std::uint64_t> late;  // ns, one edge each, 1 ms apart
    std::uint64_t median, p99, max;
  };
  std::vector<std::uint64_t> hundred;
  for (std::uint64_t i = 1; i <= 100; ++i) hundred.push_back(i * 1000);
  const Case cases[] = {
      {{5000}, 5000, 5000, 5000},
      {{3000, 1000, 2000}, 2000, 3000, 3000},
      {{1000, 2000, 3000, 4000}, 2000, 4000, 4000},
      {hundred, 50000, 99000, 100000},
  };
  for (const Case& c : cases) {
    std::vector<board::SentEdge> edges;
    for (std::size_t i = 0; i < c.late.size(); ++i)
      edges.push_back({static_cast<int>(i % 2), i * 1000000u, i * 1000000u + c.late[i]});
    const pulsesend::Lateness l = pulsesend::latenessOf(edges, 0, c.late.size() * 1000);
    EXPECT_EQ(l.edges, c.late.size());
    EXPECT_EQ(l.medianNanos, c.median);
    EXPECT_EQ(l.p99Nanos, c.p99);
    EXPECT_EQ(l.maxNanos, c.max);
  }
  // Only the edges due within the item count.
  const std::vector<board::SentEdge> edges{{1, 0, 9000}, {0, 1000000, 1001000}, {1, 2000000, 2007000}};
  const pulsesend::Lateness l = pulsesend::latenessOf(edges, 1000, 2000);
  EXPECT_EQ(l.edges, 1u);
  EXPECT_EQ(l.maxNanos, 1000u);
}

TEST(SendPlan, FramesAreSentAsPulsegenWritesThemWithTheGapBetweenItems) {
  pulsesend::Options o;
  o.items = {"raw:500,700", "low:1000", "high:2000"};
  o.gapMillis = 3;
  pulsesend::SendPlan plan;
  std::string error;
  ASSERT_TRUE(pulsesend::planSend(o, 1, plan, error)) << error;
  // HIGH 300 before each LOW, HIGH 300 and the 10 ms gap after the frame;
  // then 3 ms LOW between items, the LOW item joining them.
  const std::vector<std::pair<int, std::uint64_t>> want{{1, 300}, {0, 500}, {1, 300},  {0, 700},
                                                        {1, 300}, {0, 10000 + 3000 + 1000 + 3000}, {1, 2000}};
  std::vector<std::pair<int, std::uint64_t>> got;
  for (const board::Span& s : plan.spans) got.push_back({s.level, s.micros});
  EXPECT_EQ(got, want);
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_EQ(plan.items[0].startMicros, 0u);
  EXPECT_EQ(plan.items[0].endMicros, 12100u);
  EXPECT_EQ(plan.items[1].startMicros, 15100u);
  EXPECT_EQ(plan.items[2].startMicros, 19100u);
  EXPECT_EQ(plan.micros(), 21100u);

  // PULSE_SCALE stretches a frame's pulses and HIGHs, not its gap.
  o.items = {"raw:500"};
  ASSERT_TRUE(pulsesend::planSend(o, 2, plan, error)) << error;
  got.clear();
  for (const board::Span& s : plan.spans) got.push_back({s.level, s.micros});
  EXPECT_EQ(got, (std::vector<std::pair<int, std::uint64_t>>{{1, 600}, {0, 1000}, {1, 600}, {0, 10000}}));
}

// A line that counts what it is driven to and raises the stop flag at its
// `stopAt`th write, as a signal in the middle of a send would.
struct StoppingLine : board::OutputLine {
  volatile std::sig_atomic_t flag = 0;
  std::size_t stopAt = 0;
  std::vector<int> set;
  bool setLevel(int level, std::string&) override {
    set.push_back(level);
    if (set.size() == stopAt) flag = 1;
    return true;
  }
  std::string description() const override { return "test line"; }
};

TEST(SendStop, AStopEndsTheSendBeforeTheNextEdgeAndLeavesTheLineLow) {
  for (std::size_t stopAt : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(stopAt);
    board::VirtualClock clock;
    StoppingLine line;
    line.stopAt = stopAt;
    board::SendOptions options;
    options.stop = &line.flag;
    board::SendReport report;
    EXPECT_FALSE(board::sendSpans(line, clock, {{1, 300}, {0, 400}, {1, 500}, {0, 600}}, options, report));
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.edges.size(), stopAt);
    EXPECT_EQ(line.set.back(), 0);
    EXPECT_EQ(line.set.size(), stopAt + 1);  // the writes before, then LOW at once
  }
  // Stopped before it starts: nothing but LOW.
  board::VirtualClock clock;
  StoppingLine line;
  line.flag = 1;
  board::SendOptions options;
  options.stop = &line.flag;
  board::SendReport report;
  EXPECT_FALSE(board::sendSpans(line, clock, {{1, 300}}, options, report));
  EXPECT_EQ(line.set, std::vector<int>{0});
}

TEST(SendStop, OnTheMonotonicClockAStopEndsALongSleepSoon) {
  board::MonotonicClock clock;
  StoppingLine line;
  line.stopAt = 1;  // raised as the HIGH is set: the 60 s that follow are cut
  board::SendOptions options;
  options.stop = &line.flag;
  board::SendReport report;
  const std::uint64_t before = clock.nowNanos();
  EXPECT_FALSE(board::sendSpans(line, clock, {{1, 60000000}, {0, 100}}, options, report));
  EXPECT_TRUE(report.stopped);
  EXPECT_LT(clock.nowNanos() - before, 30000000000u);
  EXPECT_EQ(line.set, (std::vector<int>{1, 0}));
}

// A virtual clock, in ns, whose busy waits end late at chosen ones (counted
// from 0, one for each edge and one at the end of each frame), as a sender
// that loses its CPU right before a deadline does.
class LateClock : public board::Clock {
 public:
  std::set<std::size_t> lateSpins;
  std::uint64_t lateNanos = 0;
  std::size_t spins = 0;

  std::uint64_t micros() override { return now_ / 1000; }
  std::uint64_t nowMicros() override { return now_ / 1000; }
  std::uint64_t nowNanos() override { return now_; }
  void sleepUntil(std::uint64_t nanos) override { now_ = std::max(now_, nanos); }
  void spinUntil(std::uint64_t nanos) override {
    sleepUntil(nanos);
    if (lateSpins.count(spins++) != 0) now_ += lateNanos;
  }
  void sleepFor(std::uint64_t micros) override { now_ += micros * 1000; }

 private:
  std::uint64_t now_ = 0;
};

// A line that keeps when each level was set, on its clock.
struct TimedLine : board::OutputLine {
  explicit TimedLine(board::Clock& c) : clock(c) {}
  board::Clock& clock;
  std::vector<std::pair<int, std::uint64_t>> set;  // level, ns
  bool setLevel(int level, std::string&) override {
    set.push_back({level, clock.nowNanos()});
    return true;
  }
  std::string description() const override { return "timed test line"; }
  // The LOW spans the line was driven to, in us, as a receiver measures them.
  std::vector<unsigned> lows() const {
    std::vector<unsigned> out;
    for (std::size_t i = 0; i + 1 < set.size(); ++i)
      if (set[i].first == 0 && set[i + 1].first == 1)
        out.push_back(static_cast<unsigned>((set[i + 1].second - set[i].second) / 1000));
    return out;
  }
};

pulsesend::SendPlan planOf(const std::vector<std::string>& items, double scale = 1) {
  pulsesend::Options o;
  o.items = items;
  pulsesend::SendPlan plan;
  std::string error;
  EXPECT_TRUE(pulsesend::planSend(o, scale, plan, error)) << error;
  return plan;
}

TEST(SendMargin, IsTheNarrowestDistanceFromASpanToItsWindowsNearerEdge) {
  const pulse::SignalFormat& remote = protocols::findProtocol("remote")->format;
  const pulse::PulseWindow shortLow = remote.shortLow;
  struct Case {
    std::vector<board::Span> spans;
    std::uint64_t margin;  // ns
  };
  const Case cases[] = {
      {{{0, shortLow.min + 30}}, 30000},
      {{{0, shortLow.max - 40}}, 40000},
      {{{0, shortLow.min + 30}, {0, shortLow.max - 10}}, 10000},
      // Spans no window reads (the HIGHs of a pulse-pair frame, a gap) count
      // for nothing; with none read, no margin.
      {{{1, shortLow.min + 5}, {0, 10000000}}, 0},
      {{{1, 300}, {0, shortLow.min + 30}, {0, 10000000}}, 30000},
  };
  for (const Case& c : cases) EXPECT_EQ(pulsesend::marginNanos(remote, c.spans), c.margin);

  // A protocol's frame has its margin, scaled with its spans; a raw: frame,
  // a hold and the gap between items none.
  const pulsesend::SendPlan plan = planOf({"remote:12345", "raw:500", "high:100"});
  ASSERT_EQ(plan.frames.size(), 3u);
  EXPECT_GT(plan.frames[0].marginNanos, 0u);
  EXPECT_EQ(plan.frames[1].marginNanos, 0u);
  EXPECT_EQ(plan.frames[2].marginNanos, 0u);
  EXPECT_EQ(plan.frameItem, (std::vector<std::size_t>{0, 1, 2}));
  const pulsesend::SendPlan faster = planOf({"remote:12345"}, 0.9);
  ASSERT_EQ(faster.frames.size(), 1u);
  EXPECT_NE(faster.frames[0].marginNanos, plan.frames[0].marginNanos);
  EXPECT_EQ(faster.frames[0].marginNanos, pulsesend::marginNanos(remote, faster.frames[0].spans));
}

// The bits of every complete frame in `lows`, as a receiver decodes them
// one attempt after another.
std::vector<std::uint64_t> decodeLows(const protocols::Protocol& p, const std::vector<unsigned>& lows) {
  std::vector<std::uint64_t> values;
  for (std::size_t at = 0; at < lows.size();) {
    const pulse::FrameOutcome o = pulse::decodeLowPulses(p.format, lows.data() + at, lows.size() - at);
    if (o.state == pulse::FrameState::Complete) values.push_back(o.bits);
    at += o.consumed;
    if (!pulse::isFinished(o.state)) break;
  }
  return values;
}

// How many edges and busy waits one send of a remote frame takes.
std::size_t spinsOfAFrame(const pulsesend::SendPlan& plan) {
  LateClock clock;
  TimedLine line(clock);
  board::FramesReport report;
  EXPECT_TRUE(board::sendFrames(line, clock, {plan.frames[0]}, {}, board::kMaxResends, report));
  return clock.spins;
}

TEST(SendAgain, AFrameWithAnEdgeLatePastItsMarginIsSentAgainOneWithinItIsNot) {
  const pulsesend::SendPlan plan = planOf({"remote:12345"});
  const std::uint64_t margin = plan.frames[0].marginNanos;
  ASSERT_GT(margin, 1000u);
  struct Case {
    std::uint64_t late;  // ns, at the 5th edge
    unsigned resends;
  };
  const Case cases[] = {{0, 0}, {margin - 1000, 0}, {margin, 0}, {margin + 1000, 1}, {3000000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    LateClock clock;
    clock.lateSpins = {4};
    clock.lateNanos = c.late;
    TimedLine line(clock);
    board::FramesReport report;
    ASSERT_TRUE(board::sendFrames(line, clock, plan.frames, {}, board::kMaxResends, report));
    EXPECT_EQ(report.resends, c.resends);
    EXPECT_EQ(report.spoiled, 0u);
    const std::size_t edges = report.edges.size();
    // The edges kept are those of the send that stood.
    EXPECT_EQ(edges, spinsOfAFrame(plan) - 1);
    EXPECT_EQ(line.set.size(), (c.resends + 1) * edges);
    EXPECT_EQ(report.late.size(), c.resends);
    if (c.resends > 0) {
      EXPECT_EQ(report.resentLateNanos, c.late);
      EXPECT_EQ(report.resentMarginNanos, margin);
      EXPECT_EQ(pulsesend::resentLine(report),
                "1 frame sent again: their edges came up to " + std::to_string(c.late / 1000) +
                    ".0 us late, more than the " + std::to_string(margin / 1000) + ".0 us their windows allow");
      // The frame sent again starts right after the first send and its gap.
      std::uint64_t length = 0;
      for (const board::Span& s : plan.frames[0].spans) length += s.micros * 1000;
      EXPECT_EQ(report.edges[0].dueNanos, length);
      EXPECT_EQ(line.set[edges], (std::pair<int, std::uint64_t>{1, length}));
    }
    EXPECT_EQ(line.set.back().first, 0);
  }
}

TEST(SendAgain, AFrameLateEveryTimeIsSentSixTimesThenSaidSpoiledAndTheSendGoesOn) {
  const pulsesend::SendPlan plan = planOf({"remote:12345", "remote:54321"});
  const std::size_t spins = spinsOfAFrame(plan);
  LateClock clock;
  for (std::size_t send = 0; send <= board::kMaxResends; ++send) clock.lateSpins.insert(send * spins + 2);
  clock.lateNanos = 2000000;
  TimedLine line(clock);
  board::FramesReport report;
  ASSERT_TRUE(board::sendFrames(line, clock, plan.frames, {}, board::kMaxResends, report));
  EXPECT_EQ(report.resends, board::kMaxResends);
  EXPECT_EQ(report.spoiled, 1u);
  EXPECT_EQ(report.spoiledLateNanos, 2000000u);
  ASSERT_EQ(report.late.size(), board::kMaxResends + 1);
  EXPECT_TRUE(report.late.front().again);
  EXPECT_FALSE(report.late.back().again);
  // The second code is sent once, after the first one's six sends.
  EXPECT_EQ(line.set.size(), (board::kMaxResends + 2) * (spins - 1));
  EXPECT_EQ(report.edges.size(), 2 * (spins - 1));
  EXPECT_EQ(pulsesend::spoiledLine(report),
            "a frame could not be sent on time: its edges came up to 2000.0 us late, more than the " +
                std::to_string(plan.frames[0].marginNanos / 1000) + ".0 us its windows allow, after 5 sends again");
  EXPECT_EQ(pulsesend::lateFrameLine(plan, report.late.back()),
            "frame 1 of remote:12345: its edges came up to 2000.0 us late, more than the " +
                std::to_string(plan.frames[0].marginNanos / 1000) +
                ".0 us its windows allow: not sent again, sent 6 times already");
}

TEST(SendAgain, WhatNoWindowsReadIsNeverSentAgain) {
  const pulsesend::SendPlan plan = planOf({"raw:500,700", "high:1000"});
  LateClock clock;
  clock.lateSpins = {0, 1, 2, 3, 4, 5, 6, 7};
  clock.lateNanos = 5000000;
  TimedLine line(clock);
  board::FramesReport report;
  ASSERT_TRUE(board::sendFrames(line, clock, plan.frames, {}, board::kMaxResends, report));
  EXPECT_EQ(report.resends, 0u);
  EXPECT_EQ(report.spoiled, 0u);
  EXPECT_EQ(report.edges.size(), 8u);
}

TEST(SendAgain, EveryCodeDecodesWhenEachCodesFirstFrameCameLate) {
  const std::vector<std::string> items{"remote:12345", "remote:777777", "remote:4242"};
  const pulsesend::SendPlan plan = planOf(items);
  const protocols::Protocol& remote = *protocols::findProtocol("remote");
  const std::size_t spins = spinsOfAFrame(plan);
  auto decoded = [&](unsigned maxResends) {
    LateClock clock;
    // The 6th edge of each code's first send, which comes after the code
    // before it was sent twice (or, without sends again, once).
    for (std::size_t code = 0; code < items.size(); ++code)
      clock.lateSpins.insert(code * spins * (maxResends > 0 ? 2 : 1) + 5);
    clock.lateNanos = 2000000;
    TimedLine line(clock);
    board::FramesReport report;
    EXPECT_TRUE(board::sendFrames(line, clock, plan.frames, {}, maxResends, report));
    const std::vector<std::uint64_t> bits = decodeLows(remote, line.lows());
    return std::set<std::uint64_t>(bits.begin(), bits.end());
  };
  LateClock onTime;
  TimedLine clean(onTime);
  board::FramesReport report;
  ASSERT_TRUE(board::sendFrames(clean, onTime, plan.frames, {}, board::kMaxResends, report));
  const std::vector<std::uint64_t> sent = decodeLows(remote, clean.lows());
  const std::set<std::uint64_t> want(sent.begin(), sent.end());
  ASSERT_EQ(want.size(), items.size());
  EXPECT_EQ(decoded(board::kMaxResends), want);
  // Not sent again, each code's one frame is spoiled.
  const std::set<std::uint64_t> spoiled = decoded(0);
  EXPECT_EQ(spoiled.size(), 0u);
}

}  // namespace
