// The pulse timer on a replayed line and the virtual clock, which moves one
// microsecond per clock read: every figure here is exact.
#include "pulse/pulse_in.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gpio/board.h"
#include "support/polled_replay.h"

namespace {

using recording::PulsePair;

constexpr int kSecond = 1000000;

int measure(const std::vector<PulsePair>& line, int timeout = kSecond) {
  board::startReplay(line, board::ReplayClock::Virtual);
  return pulse::pulseIn(0, board::LOW, timeout);
}

TEST(PulseIn, TimesALowPulseAfterAWaitToWithinOnePoll) {
  // HIGH 200 us, LOW 1000 us, then HIGH again.
  EXPECT_EQ(measure({{200, 1000}, {1000, 0}}), 1000 - int(board::kVirtualPollMicros));
}

TEST(PulseIn, MeasuresAPulseAlreadyUnderWayOnEntryFromItsFirstRead) {
  // LOW from time 0: no wait phase; the start is the clock read right after
  // the first level read, one poll after the reference.
  EXPECT_EQ(measure({{0, 500}, {1000, 0}}), 500 - 2);
}

TEST(PulseIn, GivesZeroWhenTheLineNeverReachesTheLevel) {
  board::startReplay({{5 * kSecond, 0}}, board::ReplayClock::Virtual);
  EXPECT_EQ(pulse::pulseIn(0, board::LOW, kSecond), 0);
  // The reference was read at 0; the first read past the timeout is 1000001.
  EXPECT_EQ(board::replayTime(), std::uint64_t(kSecond) + 2);
}

TEST(PulseIn, WaitAndPulseShareOneTimeout) {
  // 0.6 s of HIGH then 0.5 s of LOW: 1.1 s in all, over the limit.
  EXPECT_EQ(measure({{600000, 500000}, {1000, 0}}), 0);
  // 0.4 s of HIGH then the same pulse fits.
  EXPECT_EQ(measure({{400000, 500000}, {1000, 0}}), 500000 - 1);
}

TEST(PulseIn, TimeoutIsStrict) {
  // A pulse from time 0 whose last LOW read comes exactly `timeout` after
  // the reference is measured; one microsecond longer and it is a timeout.
  struct Case {
    std::uint32_t low;
    int expected;
  };
  for (const Case c : {Case{101, 99}, Case{102, 0}}) {
    SCOPED_TRACE(c.low);
    EXPECT_EQ(measure({{0, c.low}, {1000, 0}}, 100), c.expected);
  }
}

TEST(PulseIn, PulseShorterThanOnePollMeasuresBelowEveryWindow) {
  // The smallest window any receiver accepts starts at 181 us.
  const int t = measure({{100, 1}, {100, 0}});
  EXPECT_EQ(t, 0);
  EXPECT_LT(static_cast<unsigned>(t), 181u);
}

TEST(PulseIn, ConsecutiveCallsMeasureConsecutivePulses) {
  board::startReplay({{300, 2750}, {300, 300}, {300, 1380}, {300, 0}},
                     board::ReplayClock::Virtual);
  EXPECT_EQ(pulse::pulseIn(0, board::LOW, kSecond), 2749);
  EXPECT_EQ(pulse::pulseIn(0, board::LOW, kSecond), 299);
  EXPECT_EQ(pulse::pulseIn(0, board::LOW, kSecond), 1379);
}

// Each call on a replay: what it returned, and where it left the replay's
// clock and its count of level reads; then whether the replay had ended.
struct Call {
  int length;
  std::uint64_t time, reads;
  bool ended;
  bool operator==(const Call& o) const {
    return length == o.length && time == o.time && reads == o.reads && ended == o.ended;
  }
};
std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << "{" << c.length << " at " << c.time << ", " << c.reads << " reads" << (c.ended ? ", ended" : "")
             << "}";
}

bool replayOver = false;

// Calls until the replay has ended and one past it, with `timeout`.
template <typename PulseIn>
std::vector<Call> calls(const std::vector<PulsePair>& line, int timeout, PulseIn pulseIn) {
  replayOver = false;
  board::onReplayEnd([] { replayOver = true; });
  board::startReplay(line, board::ReplayClock::Virtual);
  std::vector<Call> out;
  for (int after = 0; after < 2;) {
    const int t = pulseIn(timeout);
    out.push_back({t, board::replayTime(), board::replayReads(), replayOver});
    if (replayOver) ++after;
  }
  board::onReplayEnd(nullptr);
  return out;
}

TEST(PulseIn, OnAVirtualClockReplayEndsEveryCallWherePollingEachMicrosecondWould) {
  // pulseIn works a replay's steady levels out at once: each call returns
  // what polling a microsecond at a time returns, and leaves the clock and
  // the line's read count where that polling leaves them.
  std::vector<std::vector<PulsePair>> lines = {
      {{200, 1000}, {300, 2750}, {300, 0}},
      {{0, 500}, {300, 1}, {300, 2}, {1, 1}, {0, 0}, {300, 0}},
      // About the longest timeout below: waits and LOWs it cuts, at it and
      // a microsecond either side.
      {{150000, 300}, {300, 250000}, {300, 400}},
      {{0, 100000}, {300, 100001}, {100000, 100002}, {100001, 1}, {99999, 300}},
      {{300, 400, recording::kLostInSpace}, {300, 2750, recording::kLostInMark}, {300, 1000, 3}},
      {{300, 400}, {300000, 0}},
  };
  const std::size_t fixed = lines.size();  // timed with the longest timeout too
  std::mt19937 random(11);
  for (int n = 0; n < 20; ++n) {
    std::vector<PulsePair> line;
    for (int k = 0; k < 25; ++k) {
      auto length = [&]() -> std::uint32_t {
        switch (random() % 8) {
          case 0: return random() % 3;
          case 1: return 990 + random() % 20;  // about the shortest timeout below
          case 2: return 9990 + random() % 20;
          default: return 1 + random() % 3000;
        }
      };
      PulsePair p{length(), length()};
      if (random() % 10 == 0) p.lost = static_cast<std::uint8_t>(1 + random() % 3);
      line.push_back(p);
    }
    lines.push_back(line);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (int timeout : {100000, 10000, 1000, 0}) {
      if (timeout == 100000 && i >= fixed) continue;
      SCOPED_TRACE("line " + std::to_string(i) + ", timeout " + std::to_string(timeout));
      const std::vector<Call> polled = calls(lines[i], timeout, [](int t) {
        return testing_support::pulseInPollingEachMicrosecond(board::LOW, t);
      });
      EXPECT_EQ(calls(lines[i], timeout, [](int t) { return pulse::pulseIn(0, board::LOW, t); }), polled);
      // And timing HIGH pulses.
      EXPECT_EQ(calls(lines[i], timeout, [](int t) { return pulse::pulseIn(0, board::HIGH, t); }),
                calls(lines[i], timeout, [](int t) {
                  return testing_support::pulseInPollingEachMicrosecond(board::HIGH, t);
                }));
    }
  }
}

}  // namespace
