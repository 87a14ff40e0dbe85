// pulsesend's parts below its main: the plan of what goes on the line, and
// the lateness figures of -v; and the sending loop stopped midway.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "gpio/timed_sender.h"
#include "pulsesend/lateness.h"
#include "pulsesend/send_plan.h"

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

}  // namespace
