// The analysis times a recording's pulses as a replay's pulse timer
// measures them: checked against pulseIn itself, polling a replay on the
// virtual clock, over recordings that meet every rule of the timer (the
// microsecond a poll loses, timeouts in a wait and in a pulse, a LOW a
// timeout cut, a recording that starts LOW, HIGHs of no time, lost lines).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gpio/replay_line.h"
#include "pulsecap/replayed_pulses.h"
#include "recording/pulse_list_reader.h"
#include "support/polled_replay.h"

namespace {

using recording::PulsePair;

std::vector<unsigned> byPulseIn(const std::vector<PulsePair>& pairs) {
  return testing_support::pulsesOfPolledReplay(pairs);
}

std::vector<unsigned> byAnalysis(const std::vector<PulsePair>& pairs) {
  recording::PulseListReader reader(pairs);
  board::ReplayLine line(reader, true);
  pulsecap::ReplayedPulses replayed(line);
  std::vector<unsigned> out;
  pulsecap::Pulse p{};
  while (replayed.next(p)) out.push_back(p.length);
  return out;
}

TEST(ReplayedPulses, AgreeWithPulseInAtEveryRuleOfTheTimer) {
  const std::vector<std::vector<PulsePair>> cases = {
      {{300, 2700}, {300, 2701}, {300, 2800}, {300, 2801}},  // the microsecond a poll loses
      {{0, 500}, {300, 1}, {300, 2}},                        // starts LOW; pulses of 1 and 2 us
      {{1500000, 300}, {300, 2500000}, {300, 400}},          // a timeout waiting, a LOW cut by one
      {{999999, 300}, {1000000, 300}, {1000001, 300}, {300, 1000000}, {300, 999999}},  // at the second
      {{300, 400}, {0, 500}, {0, 0}, {300, 600}},            // HIGHs of no time join LOWs
      {{300, 400, recording::kLostInSpace}, {300, 2750, recording::kLostInMark}, {300, 1000}},
      {{300, 400}, {3000000, 0}},                            // a long HIGH to the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.size()) + " lines, first " + std::to_string(c[0].mark) + " " +
                 std::to_string(c[0].space));
    EXPECT_EQ(byAnalysis(c), byPulseIn(c));
  }
  // And recordings drawn at random around those lengths.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> kind(0, 9);
  for (int n = 0; n < 40; ++n) {
    std::vector<PulsePair> pairs;
    for (int k = 0; k < 30; ++k) {
      auto length = [&]() -> std::uint32_t {
        switch (kind(random)) {
          case 0: return 0;
          case 1: return 1 + random() % 3;
          case 2: return 999990 + random() % 20;
          case 3: return 1000000 + random() % 1500000;
          default: return 100 + random() % 3000;
        }
      };
      PulsePair p{length(), length()};
      if (kind(random) == 0) p.lost = static_cast<std::uint8_t>(1 + random() % 3);
      pairs.push_back(p);
    }
    SCOPED_TRACE("random recording " + std::to_string(n));
    EXPECT_EQ(byAnalysis(pairs), byPulseIn(pairs));
  }
}

}  // namespace
