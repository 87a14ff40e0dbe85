// The pulse timer on a replayed line and the virtual clock, which moves one
// microsecond per clock read: every figure here is exact.
#include "pulse/pulse_in.h"

#include <gtest/gtest.h>

#include "gpio/board.h"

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

}  // namespace
