// The pulse timer from edge times: on a scripted edge source whose clock
// moves only when told (every figure exact), and on a replay, where it must
// hand the decoders what polling hands them.
#include "pulse/edge_pulse.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace {

constexpr int kSecond = 1000000;
constexpr std::uint64_t us(std::uint64_t n) { return n * 1000u; }

// Edges handed out in order; its clock is `clock`, moved on to an edge or
// past a deadline when the timer waits, as a blocking read would.
class ScriptedEdges : public board::EdgeSource {
 public:
  explicit ScriptedEdges(std::vector<board::Edge> edges) : edges_(edges.begin(), edges.end()) {}
  bool next(std::uint64_t deadline, board::Edge& edge) override {
    ++waits;
    if (edges_.empty() || edges_.front().nanos > deadline) {
      clock = std::max(clock, deadline + 1);
      return false;
    }
    edge = edges_.front();
    edges_.pop_front();
    clock = std::max(clock, edge.nanos);
    return true;
  }
  std::uint64_t now() override { return clock; }
  void listenFromNow() override {
    while (!edges_.empty() && edges_.front().nanos <= clock) {
      cursor.level = edges_.front().level;
      edges_.pop_front();
    }
    cursor.since = cursor.lastEnd = clock;
  }
  std::uint64_t clock = 0;
  int waits = 0;

 private:
  std::deque<board::Edge> edges_;
};

board::Edge fall(std::uint64_t at, std::uint32_t lost = 0) { return {at, 0, lost}; }
board::Edge rise(std::uint64_t at, std::uint32_t lost = 0) { return {at, 1, lost}; }

TEST(EdgePulse, MeasuresEachPulseExactlyFromItsEdges) {
  ScriptedEdges s({fall(us(200)), rise(us(1200)), fall(us(1500)), rise(us(4250))});
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 1000);
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 2750);
}

TEST(EdgePulse, APulseThatHappenedWhileTheProgramWasElsewhereIsStillExact) {
  // Called 50 ms after the pulse ended, as a program descheduled for that
  // long would: the edges wait in the queue with their times.
  ScriptedEdges s({fall(us(200)), rise(us(1200))});
  s.clock = us(50000);
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 1000);
}

TEST(EdgePulse, TheTimeoutIsSharedStrictAndCountsFromTheLaterOfNowAndTheLastPulse) {
  struct Case {
    const char* name;
    std::vector<board::Edge> edges;
    int timeout;
    int expected;
  };
  const Case cases[] = {
      {"0.6 s of wait and a 0.5 s pulse", {fall(us(600000)), rise(us(1100000))}, kSecond, 0},
      {"0.4 s of wait and the same pulse", {fall(us(400000)), rise(us(900000))}, kSecond, 500000},
      {"an end exactly at the timeout", {fall(us(10)), rise(us(100))}, 100, 90},
      {"an end 1 ns past it", {fall(us(10)), rise(us(100) + 1)}, 100, 0},
      {"no edge at all", {}, kSecond, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEdges s(c.edges);
    EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, c.timeout), c.expected);
  }
  // After a pulse that ended at 2 ms, a call made at 1 ms of its clock (the
  // clock of a replay can lag the edges it handed out) still counts from
  // 2 ms: a pulse ending at 1.0021 s is in time.
  ScriptedEdges s({fall(us(1000)), rise(us(2000)), fall(us(1001000)), rise(us(1002000))});
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 1000);
  s.clock = us(1000);
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 1000);
}

TEST(EdgePulse, ALineAlreadyAtTheLevelIsTimedFromWhereListeningBegan) {
  // LOW since before listening began at 300 us: timed from 300, as a poll
  // would from its first read.
  ScriptedEdges s({fall(us(100)), rise(us(800))});
  s.clock = us(300);
  s.listenFromNow();
  EXPECT_EQ(s.cursor.level, board::LOW);
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 500);
}

TEST(EdgePulse, APulseLongerThanTheTimeoutGivesZeroThenWhatIsLeftAsAPollWould) {
  // LOW from 1 ms to 1.5 s: the first call, made at 0, times out at 1 s;
  // the next times the rest from there.
  ScriptedEdges s({fall(us(1000)), rise(us(1500000))});
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 0);
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 500000);
}

TEST(EdgePulse, TheRestAfterATimeoutIsTimedFromJustPastTheDeadlineToTheNanosecond) {
  // The timeout passes at 1 s (the deadline); what is left is timed from
  // 1 ns past it, as a poll's next read comes after its last. An end
  // 250499 ns after that rounds down to 250 us: timed from the deadline
  // itself it would be 1 ns longer, and round up to 251.
  const std::uint64_t deadline = us(kSecond);
  ScriptedEdges s({fall(us(1000)), rise(deadline + 1 + 250499)});
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 0);
  EXPECT_EQ(s.cursor.since, deadline + 1);
  EXPECT_EQ(pulse::pulseFromEdges(s, board::LOW, kSecond), 250);
}

TEST(EdgePulse, ALostEdgeNeverGivesAWrongLength) {
  struct Case {
    const char* name;
    std::vector<board::Edge> edges;
    std::vector<int> pulses;  // what three calls return
  };
  const Case cases[] = {
      // Events dropped before the rise that ends the second pulse: its
      // length is unknown; the third is whole.
      {"a gap in the sequence while a pulse lasts",
       {fall(us(100)), rise(us(400)), fall(us(700)), rise(us(2000), 2), fall(us(2300)), rise(us(3300))},
       {300, 0, 1000}},
      // A whole LOW pulse merged into one rising event while the line was
      // HIGH: that pulse fits no class; the next is whole.
      {"two rising events in a row",
       {fall(us(100)), rise(us(400)), rise(us(900)), fall(us(1200)), rise(us(2200))}, {300, 0, 1000}},
      // A HIGH merged away inside a LOW: the LOW's end is unknown; the next
      // LOW starts at the merged event, whose time is the later edge's.
      {"two falling events in a row",
       {fall(us(100)), fall(us(600)), rise(us(1600)), fall(us(1900)), rise(us(2200))}, {0, 1000, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEdges s(c.edges);
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(pulse::pulseFromEdges(s, board::LOW, kSecond));
    EXPECT_EQ(got, c.pulses);
  }
}

// A recording with noise, silences longer than the timeout, a LOW longer
// than it, zero-length spans, and a start LOW.
const std::vector<recording::PulsePair> kMixed = {
    {0, 400},   {300, 2750},  {300, 300},    {300, 1380},   {0, 0},      {120, 35},
    {300, 1500000}, {1800000, 2725}, {300, 1000}, {0, 2500}, {250, 3}, {4, 181},
    {2500000, 0},   {40, 60},    {300, 1000}, {300, 0}};

TEST(EdgePulse, OnAReplayEdgeAndPollTimingHandOutTheSamePulses) {
  // From the edges: the start LOW (timed from setup), the remote lock, short
  // and long, the noise, a timeout and the rest of the 1.5 s LOW (its wait
  // counted in the timeout), the silence's timeout, the probe pulses (a
  // MARK of 0 joins two LOWs), two timeouts of silence, then the last two.
  const std::vector<int> exact{400, 2750, 300, 1380, 35, 0, 500300, 0, 2725, 3500, 3, 181, 0, 0, 60, 1000};
  std::vector<int> polled, edged;
  board::startReplay(kMixed, board::ReplayClock::Virtual, board::Timing::Poll);
  for (std::size_t i = 0; i < exact.size(); ++i) polled.push_back(pulse::pulseIn(0, board::LOW, kSecond));
  board::startReplay(kMixed, board::ReplayClock::Virtual, board::Timing::Edge);
  for (std::size_t i = 0; i < exact.size(); ++i) edged.push_back(pulse::pulseIn(0, board::LOW, kSecond));
  EXPECT_EQ(edged, exact);
  // Polling on the virtual clock measures a whole pulse one poll short; a
  // pulse it did not see begin (the start LOW, the rest after a timeout) a
  // few polls short, as its first reads come after the reference.
  for (std::size_t i = 0; i < exact.size(); ++i) {
    SCOPED_TRACE(i);
    const bool partial = i == 0 || i == 6;
    if (exact[i] == 0) {
      EXPECT_EQ(polled[i], 0);
    } else if (partial) {
      EXPECT_LE(polled[i], exact[i]);
      EXPECT_GE(polled[i], exact[i] - 5);
    } else {
      EXPECT_EQ(polled[i], exact[i] - 1);
    }
  }
}

TEST(EdgePulse, OnAReplayWhatCameBeforeListeningIsNotHeard) {
  // Two pulses, then the program listens from 5 ms on: only the third.
  board::startReplay({{300, 1000}, {300, 2000}, {3000, 1380}, {300, 0}}, board::ReplayClock::Virtual,
                     board::Timing::Edge);
  board::delay(5);
  board::listenFromNow();
  EXPECT_EQ(pulse::pulseIn(0, board::LOW, kSecond), 1380);
}

}  // namespace
