// The board layer's parts on their own: the two clocks, the recording output
// line, the sending loop, and pinMode(OUTPUT) on the backends without a
// board (a replay, a recording), through the facade and on a Board object.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gpio/board.h"
#include "gpio/clock.h"
#include "gpio/gpio_board.h"
#include "gpio/recording_line.h"
#include "gpio/simulated_backend.h"
#include "gpio/timed_sender.h"
#include "recording/pulse_pair.h"
#include "recording/recording_file.h"
#include "support/run_program.h"

namespace {

using recording::PulsePair;

// Drives output lines through levels at known clock times, then compares what was kept with exact
// spans. Most tests build a clock, put a recording line or a list-keeping line on it, send or set
// levels, end the line, and read the file back as MARK/SPACE pairs in microseconds. On the virtual
// clock the numbers are exact; on the monotonic clock they are lower bounds. A recording must be
// ended, by finish() or by destroying its line or board, before it is read back. The fixture tests
// go through process-wide state, the environment and the facade's current board, which the fixture
// resets around each test.
std::vector<PulsePair> readBack(const std::string& path) {
  std::vector<PulsePair> pulses;
  std::string error;
  EXPECT_TRUE(recording::readPulseFile(path, pulses, error)) << error;
  return pulses;
}

// A recording line on `clock` writing to a fresh file, its time 0 now.
std::unique_ptr<board::RecordingLine> recordingTo(const std::string& path, board::Clock& clock) {
  // Mode "w" empties the file at once, so each call needs a path of its own or one whose content
  // may go.
  std::FILE* out = std::fopen(path.c_str(), "w");
  EXPECT_NE(out, nullptr);
  // The line reads `clock` again when it is destroyed, to end its last span, so the clock must
  // outlive the line: declare the clock first. The one string in the list turns up as the ";test"
  // line of the file's header.
  return std::make_unique<board::RecordingLine>(out, path, clock, clock.nowNanos(),
                                                std::vector<std::string>{"test"});
}

// An output line that keeps each level it is set to, and fails the sets
// from the `failFrom`th on (counted from 1; 0: never).
class ListLine : public board::OutputLine {
 public:
  explicit ListLine(unsigned failFrom = 0) : failFrom_(failFrom) {}
  bool setLevel(int level, std::string& error) override {
    // Noted before the failure check, so a refused set counts too: with failFrom 1 the very first
    // call makes the size 1 and fails.
    tried.push_back(level);
    if (failFrom_ != 0 && tried.size() >= failFrom_) {
      error = "the line is gone";
      return false;
    }
    set.push_back(level);
    return true;
  }
  std::string description() const override { return "list"; }
  std::vector<int> tried;  // every set asked for
  std::vector<int> set;    // those that took

 private:
  unsigned failFrom_;
};

// The virtual clock, with every wait ending `lateMicros` past its deadline.
class LateClock : public board::Clock {
 public:
  explicit LateClock(std::uint64_t lateMicros) : late_(lateMicros) {}
  std::uint64_t micros() override { return clock_.micros(); }
  std::uint64_t nowMicros() override { return clock_.nowMicros(); }
  std::uint64_t nowNanos() override { return clock_.nowNanos(); }
  void sleepUntil(std::uint64_t nanos) override { clock_.sleepUntil(nanos); }
  // Only the spin overshoots; the sleeps pass through on time. A sender that sleeps near its
  // deadline and spins the rest is therefore late by `late_` once per edge. The factor turns
  // microseconds into the nanoseconds of the deadline: 7 becomes 7000.
  void spinUntil(std::uint64_t nanos) override { clock_.spinUntil(nanos + late_ * 1000u); }
  void sleepFor(std::uint64_t micros) override { clock_.sleepFor(micros); }

 private:
  board::VirtualClock clock_;
  std::uint64_t late_;
};

// micros() returns the time and then moves it, so a loop polling it makes progress without real
// time passing. Two reads from 0 leave the clock two polls on, and the 2000 ns seen after them
// make one poll 1 us.
TEST(VirtualClock, MovesOnePollPerReadOfMicrosAndOnlyForwardOnASleep) {
  board::VirtualClock clock;
  EXPECT_EQ(clock.micros(), 0u);
  EXPECT_EQ(clock.micros(), board::kVirtualPollMicros);
  EXPECT_EQ(clock.nowMicros(), 2 * board::kVirtualPollMicros);
  EXPECT_EQ(clock.nowMicros(), 2 * board::kVirtualPollMicros);  // a look does not move it
  EXPECT_EQ(clock.nowNanos(), 2000u);
  clock.sleepUntil(5001);  // rounded up to the microsecond
  EXPECT_EQ(clock.nowMicros(), 6u);
  clock.sleepUntil(1000);  // never back
  EXPECT_EQ(clock.nowMicros(), 6u);
  clock.spinUntil(9000);
  EXPECT_EQ(clock.nowMicros(), 9u);
  // Relative, unlike the two waits before it: 9 us plus 1000 us is 1009 us, or 1009000 ns.
  clock.sleepFor(1000);
  EXPECT_EQ(clock.nowNanos(), 1009000u);
}

// Each check is a lower bound, since the system may wake a thread later than asked but a wait must
// not end before its deadline.
TEST(MonotonicClock, SleepsAndSpinsToTheirDeadlinesAndNeverGoesBack) {
  board::MonotonicClock clock;
  const std::uint64_t a = clock.nowNanos();
  const std::uint64_t b = clock.nowNanos();
  EXPECT_LE(a, b);
  const std::uint64_t before = clock.nowMicros();
  EXPECT_GE(clock.micros(), before);
  clock.sleepUntil(b + 2000000);
  EXPECT_GE(clock.nowNanos(), b + 2000000);
  // Read afresh because the sleep may have overshot; a deadline counted from `b` could already
  // have passed, and the spin would then have nothing to wait for.
  const std::uint64_t c = clock.nowNanos();
  clock.spinUntil(c + 200000);
  EXPECT_GE(clock.nowNanos(), c + 200000);
  const std::uint64_t d = clock.nowMicros();
  clock.sleepFor(3000);
  EXPECT_GE(clock.nowMicros(), d + 3000);
  clock.sleepUntil(a);  // a time passed: at once
}

TEST(RecordingLine, WritesEachSpanOnItsClockFromTimeZeroAndEndsTheLastAtTheEnd) {
  const std::string path = testing_support::makeTempDir() + "/out.ook";
  board::VirtualClock clock;
  clock.sleepFor(50);  // time 0 need not be the clock's 0
  auto line = recordingTo(path, clock);
  std::string error;
  clock.sleepFor(700);  // LOW before the first HIGH: a line of MARK 0
  EXPECT_TRUE(line->setLevel(1, error));
  clock.sleepFor(300);
  // Setting the level the line already has must not split the span: 300 us before this call and
  // 100 us after it come back as one MARK of 400.
  EXPECT_TRUE(line->setLevel(1, error));  // no change
  clock.sleepFor(100);
  EXPECT_TRUE(line->setLevel(0, error));
  clock.sleepFor(2750);
  EXPECT_TRUE(line->setLevel(1, error));
  clock.sleepFor(200000);  // a long HIGH, then a gap that ends a packet
  EXPECT_TRUE(line->setLevel(0, error));
  clock.sleepFor(150000);
  EXPECT_TRUE(line->setLevel(1, error));
  clock.sleepFor(500);  // HIGH at the end: a line with SPACE 0
  EXPECT_TRUE(line->finish(error)) << error;
  // A finished recording takes no more levels; the set is refused instead of being added after the
  // end.
  EXPECT_FALSE(line->setLevel(0, error));

  EXPECT_EQ(readBack(path), (std::vector<PulsePair>{{0, 700}, {400, 2750}, {200000, 150000}, {500, 0}}));
  const std::string text = testing_support::readFile(path);
  EXPECT_EQ(text.rfind(";pulse data\n;version 1\n;timescale 1us\n;test\n", 0), 0u) << text;
  // The 150000 us gap closes the first packet, so the pulse after it starts a second one with its
  // own count: 3 pulses, then 1. readBack() joins the packets into one list, which is why the text
  // is checked as well.
  EXPECT_NE(text.find(";ook 3 pulses\n0 700\n400 2750\n200000 150000\n;end\n;ook 1 pulses\n500 0\n;end\n"),
            std::string::npos)
      << text;
}

TEST(RecordingLine, ALowAtTheEndIsEndedWhereTheClockStandsAndAnIdleLineIsOneLow) {
  const std::string dir = testing_support::makeTempDir();
  board::VirtualClock clock;
  {
    auto line = recordingTo(dir + "/low.ook", clock);
    std::string error;
    EXPECT_TRUE(line->setLevel(1, error));
    clock.sleepFor(300);
    EXPECT_TRUE(line->setLevel(0, error));
    clock.sleepFor(900);
  }  // finished when it goes
  EXPECT_EQ(readBack(dir + "/low.ook"), (std::vector<PulsePair>{{300, 900}}));
  {
    // The shared clock already stands at 1200 us here. Time 0 is taken when the line is made, so
    // the idle LOW is 4000 us long and not 5200.
    auto line = recordingTo(dir + "/idle.ook", clock);
    clock.sleepFor(4000);
  }
  EXPECT_EQ(readBack(dir + "/idle.ook"), (std::vector<PulsePair>{{0, 4000}}));
}

TEST(RecordingLine, OnTheMonotonicClockItRecordsTheSpansAsTheyHappened) {
  const std::string path = testing_support::makeTempDir() + "/real.ook";
  board::MonotonicClock clock;
  auto line = recordingTo(path, clock);
  std::string error;
  EXPECT_TRUE(line->setLevel(1, error));
  clock.sleepFor(2000);
  EXPECT_TRUE(line->setLevel(0, error));
  clock.sleepFor(3000);
  EXPECT_TRUE(line->finish(error)) << error;
  const std::vector<PulsePair> pulses = readBack(path);
  ASSERT_GE(pulses.size(), 1u);
  // Real time passes between opening the line and the first HIGH, which may put a pair with MARK 0
  // in front. The last pair is the one under test wherever it lands.
  const PulsePair last = pulses.back();
  EXPECT_GE(last.mark, 2000u);
  EXPECT_GE(last.space, 3000u);
}

TEST(TimedSender, OnTheVirtualClockTheRecordingReadBackIsTheSpansSentExactly) {
  const std::string path = testing_support::makeTempDir() + "/sent.ook";
  board::VirtualClock clock;
  auto line = recordingTo(path, clock);
  const std::vector<board::Span> spans = {{1, 300}, {0, 2750}, {1, 300}, {0, 1380},
                                          {1, 900}, {0, 10000}, {1, 300}, {0, 2750}};
  board::SendReport report;
  ASSERT_TRUE(board::sendSpans(*line, clock, spans, {}, report)) << report.error;
  std::string error;
  // Called with no sleep in between, so the final SPACE of 2750 shows that sendSpans() returns
  // only after the last LOW has run its full time.
  ASSERT_TRUE(line->finish(error)) << error;
  EXPECT_EQ(readBack(path),
            (std::vector<PulsePair>{{300, 2750}, {300, 1380}, {900, 10000}, {300, 2750}}));
  ASSERT_EQ(report.edges.size(), spans.size());  // the last LOW is the rest: nothing more
  // Due times count from the start of the send, each the sum of the spans before it: 0, then
  // 300000, then 3050000 ns.
  std::uint64_t due = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(report.edges[i].level, spans[i].level);
    EXPECT_EQ(report.edges[i].dueNanos, due);
    EXPECT_EQ(report.edges[i].sentNanos, due);
    due += spans[i].micros * 1000u;
  }
  EXPECT_EQ(report.latestLateNanos, 0u);
}

// Traced: LOW at 0, HIGH at 1000, LOW at 1300 us, which makes three edges. The two HIGH spans join
// to 300 us. The empty HIGH near the end leaves no edge, so the LOWs of 300 and 50 around it join
// to 350.
TEST(TimedSender, RunsOfALevelAreOneEdgeEmptySpansNoneAndALeadingLowKeepsItsTime) {
  const std::string path = testing_support::makeTempDir() + "/runs.ook";
  board::VirtualClock clock;
  auto line = recordingTo(path, clock);
  board::SendReport report;
  ASSERT_TRUE(board::sendSpans(*line, clock,
                               {{0, 1000}, {1, 100}, {1, 200}, {0, 0}, {0, 300}, {1, 0}, {0, 50}}, {},
                               report));
  std::string error;
  ASSERT_TRUE(line->finish(error));
  EXPECT_EQ(readBack(path), (std::vector<PulsePair>{{0, 1000}, {300, 350}}));
  EXPECT_EQ(report.edges.size(), 3u);
}

TEST(TimedSender, ALineLeftHighByTheSpansIsSetLowAtTheirEnd) {
  const std::string path = testing_support::makeTempDir() + "/high.ook";
  board::VirtualClock clock;
  auto line = recordingTo(path, clock);
  board::SendReport report;
  ASSERT_TRUE(board::sendSpans(*line, clock, {{1, 500}, {0, 200}, {1, 700}}, {}, report));
  ASSERT_EQ(report.edges.size(), 4u);
  EXPECT_EQ(report.edges.back().level, board::LOW);
  // 500 + 200 + 700 us: the added LOW is due where the last HIGH ends, so that HIGH keeps its
  // length.
  EXPECT_EQ(report.edges.back().dueNanos, 1400000u);
  clock.sleepFor(100);
  std::string error;
  ASSERT_TRUE(line->finish(error));
  EXPECT_EQ(readBack(path), (std::vector<PulsePair>{{500, 200}, {700, 100}}));
}

TEST(TimedSender, StartsAfterItsDelayAndMeasuresHowLateEachEdgeCame) {
  LateClock clock(7);
  ListLine line;
  board::SendOptions options;
  options.startDelayNanos = 1000000;
  board::SendReport report;
  ASSERT_TRUE(board::sendSpans(line, clock, {{1, 300}, {0, 400}}, options, report));
  // The start is a time on the clock, while the edges' times count from it; the first edge is sent
  // at 1007000 ns on the clock and reported as 7000.
  EXPECT_EQ(report.startNanos, 1000000u);
  ASSERT_EQ(report.edges.size(), 2u);
  EXPECT_EQ(report.edges[0].sentNanos, 7000u);
  EXPECT_EQ(report.edges[1].dueNanos, 300000u);
  EXPECT_EQ(report.edges[1].sentNanos, 307000u);  // a late edge does not push the next one back
  EXPECT_EQ(report.latestLateNanos, 7000u);
  EXPECT_EQ(line.set, (std::vector<int>{1, 0}));
}

TEST(TimedSender, AFailedWriteEndsTheSendAndStillLeavesTheLineLow) {
  for (unsigned failFrom = 1; failFrom <= 4; ++failFrom) {
    SCOPED_TRACE(failFrom);
    board::VirtualClock clock;
    ListLine line(failFrom);
    board::SendReport report;
    // Good spans ask for four sets: HIGH, LOW, HIGH and the resting LOW. The loop lets each of
    // them be the first to fail.
    EXPECT_FALSE(board::sendSpans(line, clock, {{1, 300}, {0, 400}, {1, 500}}, {}, report));
    EXPECT_EQ(report.error, "the line is gone");
    ASSERT_FALSE(line.tried.empty());
    EXPECT_EQ(line.tried.back(), board::LOW);  // asked for LOW last, whatever failed
    // For failFrom 1 to 3 the failed set is followed by one closing LOW, giving 2, 3 and 4 tries.
    // For 4 the failed set is itself the closing LOW, so the count stays at 4.
    EXPECT_EQ(line.tried.size(), std::min(failFrom + 1, 4u));  // a LOW that fails is not tried again
  }
  // A line that takes the LOW after a failed HIGH is left LOW.
  board::VirtualClock clock;
  struct FailsHigh : ListLine {
    bool setLevel(int level, std::string& error) override {
      // The first HIGH passes because nothing is set yet; the second is refused. The base keeps
      // its default of 0 and adds no failures, so the closing LOW goes through and `set` ends as
      // 1, 0, 0.
      if (level == board::HIGH && !set.empty()) {
        error = "no";
        return false;
      }
      return ListLine::setLevel(level, error);
    }
  } line;
  board::SendReport report;
  EXPECT_FALSE(board::sendSpans(line, clock, {{1, 300}, {0, 400}, {1, 500}}, {}, report));
  EXPECT_EQ(line.set, (std::vector<int>{1, 0, 0}));
}

TEST(TimedSender, ALineThatRestsHighIsLeftHigh) {
  board::VirtualClock clock;
  ListLine line;
  board::SendOptions options;
  options.restLevel = board::HIGH;
  board::SendReport report;
  ASSERT_TRUE(board::sendSpans(line, clock, {{1, 300}, {0, 400}}, options, report));
  EXPECT_EQ(line.set, (std::vector<int>{1, 0, 1}));
  // The sender adds an edge to reach the resting level once the spans are over, at 300 + 400 us.
  EXPECT_EQ(report.edges.back().dueNanos, 700000u);
}

// The facade's board and the environment outlive a single test, so both are put back here;
// otherwise a setting or an open recording would leak into the next test.
class OutputSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what the shell running the tests may have exported, before a test sets its own.
    for (const char* name : kNames) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kNames) unsetenv(name);
    board::startReplay({}, board::ReplayClock::Virtual);  // closes any recording
  }
  // A test that sets another variable must add its name here, or the value stays set for the tests
  // after it.
  static constexpr const char* kNames[] = {"GPIO_REPLAY",       "GPIO_REPLAY_CLOCK", "GPIO_RECORD",
                                           "GPIO_RECORD_CLOCK", "GPIO_TIMING",       "GPIO_BACKEND"};
  // googletest makes a new fixture object for each test, so each gets its own folder.
  std::string dir = testing_support::makeTempDir();
  std::string replayFile() {
    const std::string path = dir + "/in.ook";
    // HIGH for 1 ms, LOW for 2 ms, HIGH for 1 ms. The tests below rely on the line being HIGH at
    // time 0.
    testing_support::writeFile(path, "1000 2000\n1000 0\n");
    return path;
  }
};

TEST_F(OutputSetup, AReplayRefusesAnOutputAsASettingAndDropsItsBackend) {
  board::startReplay({{1000, 1000}}, board::ReplayClock::Virtual);
  EXPECT_EQ(board::pinMode(0, board::OUTPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::setupErrorMessage(),
            "pinMode(0, OUTPUT): a replay (GPIO_REPLAY) has no output line; "
            "GPIO_RECORD=FILE records what it is driven to");
  // A live replay would read HIGH here, at the start of its 1000 us MARK; LOW shows that the
  // refused output took the backend away.
  EXPECT_EQ(board::digitalRead(0), board::LOW);

  setenv("GPIO_REPLAY", replayFile().c_str(), 1);
  // Setup builds a new backend from the environment, which is why the next refusal is again a bad
  // setting and the one after it, with the backend dropped, a hardware error.
  ASSERT_EQ(board::wiringPiSetup(), 0);
  EXPECT_EQ(board::pinMode(3, board::OUTPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::pinMode(3, board::OUTPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::Hardware);  // no backend is left
}

TEST_F(OutputSetup, WithGpioRecordAReplaysOutputIsARecordingOnTheReplaysClock) {
  setenv("GPIO_REPLAY", replayFile().c_str(), 1);
  setenv("GPIO_REPLAY_CLOCK", "virtual", 1);
  setenv("GPIO_RECORD", (dir + "/out.ook").c_str(), 1);
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  ASSERT_EQ(board::pinMode(0, board::INPUT), 0);
  // The same pin was made an input just before. Adding the output does not replace the input:
  // reads follow the replay, writes go to the recording.
  ASSERT_EQ(board::pinMode(0, board::OUTPUT), 0);
  EXPECT_EQ(board::digitalRead(0), board::HIGH);  // the replay is still the input
  board::delay(1);
  board::digitalWrite(0, board::HIGH);
  board::delay(1);
  // At 2 ms the replay is inside its LOW, from 1 to 3 ms, though the output was driven HIGH at 1
  // ms: a read does not echo the write.
  EXPECT_EQ(board::digitalRead(0), board::LOW);
  board::delay(1);
  board::digitalWrite(0, board::LOW);
  board::delay(3);
  // Now at 6 ms, past the replay's 4 ms of spans, where its line reads HIGH.
  EXPECT_EQ(board::digitalRead(0), board::HIGH);
  board::digitalWrite(0, board::HIGH);
  board::delay(1);
  board::digitalWrite(0, board::LOW);
  EXPECT_EQ(board::replayTime(), 7000u);  // the replay's time and the recording's are one
  board::startReplay({}, board::ReplayClock::Virtual);  // the recording ends when its board goes
  // Writes fell at 1, 3, 6 and 7 ms: LOW for 1000 first, HIGH 2000, LOW 3000, HIGH 1000. The last
  // LOW has no time before the board goes, hence SPACE 0.
  EXPECT_EQ(readBack(dir + "/out.ook"), (std::vector<PulsePair>{{0, 1000}, {2000, 3000}, {1000, 0}}));
}

// A file is read through before it plays, to refuse a bad one before
// anything listens, and plays what was read then: a file written over once
// it has been checked (a recording being made again into the same name)
// plays as it was checked, never half the one and half the other.
// Under a limit of the process's memory (ulimit -d, -v) nothing is kept:
// the file is read again as it plays, in the memory it took before, and
// what was written over it is what plays.
TEST_F(OutputSetup, AReplayedFilePlaysWhatWasCheckedUnlessMemoryIsLimitedThenItIsReadAgain) {
  rlimit was {};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &was), 0);
  rlimit as {};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &as), 0);
  if (was.rlim_cur != RLIM_INFINITY || as.rlim_cur != RLIM_INFINITY)
    GTEST_SKIP() << "the tests run under a memory limit: a replayed file is never kept";
  const std::string path = dir + "/checked.ook";
  constexpr int kLines = 100000;  // far past what a read holds at once
  std::string checked, over;
  for (int k = 0; k < kLines; ++k) {
    checked += "1000 2000\n";
    over += "3000 4000\n";  // as many bytes: the file's length stays
  }
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "under a memory limit" : "no limit");
    testing_support::writeFile(path, checked);
    setenv("GPIO_REPLAY", path.c_str(), 1);
    setenv("GPIO_REPLAY_CLOCK", "virtual", 1);
    // A limit far above what the test takes, the sanitizers' reservations
    // included: a limit all the same.
    rlimit limit = was;
    limit.rlim_cur = std::numeric_limits<rlim_t>::max() / 2;
    if (limited) {
      ASSERT_EQ(setrlimit(RLIMIT_DATA, &limit), 0);
      // An emulator (qemu's user mode) takes the call and keeps no limit.
      rlimit now {};
      ASSERT_EQ(getrlimit(RLIMIT_DATA, &now), 0);
      if (now.rlim_cur == RLIM_INFINITY) {
        ASSERT_EQ(setrlimit(RLIMIT_DATA, &was), 0);
        GTEST_SKIP() << "a memory limit does not hold here (an emulator): the limited replay is not tried";
      }
    }
    const int setup = board::wiringPiSetup();
    if (limited) {
      ASSERT_EQ(setrlimit(RLIMIT_DATA, &was), 0);
    }
    ASSERT_EQ(setup, 0) << board::setupErrorMessage();
    ASSERT_EQ(board::pinMode(0, board::INPUT), 0);
    std::FILE* f = std::fopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(over.data(), 1, over.size(), f), over.size());
    ASSERT_EQ(std::fclose(f), 0);
    // Played to its end, a second of the virtual clock at a time.
    for (int s = 0; s < 1000 && !board::replayFinished(); ++s) {
      board::digitalRead(0);
      board::delay(1000);
    }
    board::digitalRead(0);
    ASSERT_TRUE(board::replayFinished());
    // Read again, the lines past what the first read held are the new ones.
    if (limited) {
      EXPECT_GT(board::replayLength(), std::uint64_t{kLines} * 3000u);
    } else {
      EXPECT_EQ(board::replayLength(), std::uint64_t{kLines} * 3000u);
    }
  }
}

// A file too long to keep in memory is read again as it plays, after the
// same check: a bad line at its very end is refused before anything
// listens, and a good file plays whole.
TEST_F(OutputSetup, AReplayedFileTooLongToKeepIsCheckedThenReadAgain) {
  const std::string path = dir + "/long.ook";
  const std::string line = "1000000 2000000\n";
  constexpr std::size_t kLines = (33u << 20) / 16 + 1;  // past 32 MiB
  std::string text;
  text.reserve(kLines * line.size() + 16);
  for (std::size_t k = 0; k < kLines; ++k) text += line;
  testing_support::writeFile(path, text + "1000 x\n");
  setenv("GPIO_REPLAY", path.c_str(), 1);
  setenv("GPIO_REPLAY_CLOCK", "virtual", 1);
  EXPECT_EQ(board::wiringPiSetup(), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_NE(board::setupErrorMessage().find(":" + std::to_string(kLines + 1) + ":"), std::string::npos)
      << board::setupErrorMessage();

  testing_support::writeFile(path, text);
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  ASSERT_EQ(board::pinMode(0, board::INPUT), 0);
  for (std::size_t s = 0; s < kLines && !board::replayFinished(); ++s) {
    board::digitalRead(0);
    board::delay(1000000);
  }
  board::digitalRead(0);
  ASSERT_TRUE(board::replayFinished());
  EXPECT_EQ(board::replayLength(), std::uint64_t{kLines} * 3000000u);
}

TEST_F(OutputSetup, GpioRecordAloneHasAnOutputOnTheVirtualClockAndNoInput) {
  setenv("GPIO_RECORD", (dir + "/alone.ook").c_str(), 1);
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  EXPECT_EQ(board::pinMode(0, board::INPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::setupErrorMessage(),
            "pinMode(0, INPUT): GPIO_RECORD records an output line only; GPIO_REPLAY=FILE gives an input line");

  // The refused input dropped the backend, so setup has to run again before the output can be
  // made.
  ASSERT_EQ(board::wiringPiSetup(), 0);
  ASSERT_EQ(board::pinMode(0, board::OUTPUT), 0);
  EXPECT_EQ(board::digitalRead(0), board::LOW);
  board::digitalWrite(0, board::HIGH);
  board::delay(3600u * 1000u);  // an hour in no time
  board::digitalWrite(0, board::LOW);
  board::delay(5);
  board::startReplay({}, board::ReplayClock::Virtual);
  // 3600 s is 3,600,000,000 us, which still fits an unsigned 32-bit number (up to 4,294,967,295)
  // but not a signed one.
  EXPECT_EQ(readBack(dir + "/alone.ook"), (std::vector<PulsePair>{{3600u * 1000000u, 5000}}));
}

TEST_F(OutputSetup, GpioRecordClockRealTimesTheRecordingAsItHappens) {
  setenv("GPIO_RECORD", (dir + "/real.ook").c_str(), 1);
  setenv("GPIO_RECORD_CLOCK", "real", 1);
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  ASSERT_EQ(board::pinMode(0, board::OUTPUT), 0);
  board::digitalWrite(0, board::HIGH);
  board::delay(3);
  board::digitalWrite(0, board::LOW);
  board::startReplay({}, board::ReplayClock::Virtual);
  const std::vector<PulsePair> pulses = readBack(dir + "/real.ook");
  ASSERT_FALSE(pulses.empty());
  // The last pair, since real time before the first write may have left a leading LOW with MARK 0.
  EXPECT_GE(pulses.back().mark, 3000u);
}

TEST_F(OutputSetup, UnusableRecordSettingsAreSettingsErrorsWithTheirReason) {
  setenv("GPIO_RECORD", (dir + "/x.ook").c_str(), 1);
  setenv("GPIO_RECORD_CLOCK", "sundial", 1);
  EXPECT_EQ(board::wiringPiSetup(), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::setupErrorMessage(), "GPIO_RECORD_CLOCK: 'sundial' is neither 'real' nor 'virtual'");

  setenv("GPIO_RECORD_CLOCK", "real", 1);
  setenv("GPIO_REPLAY", replayFile().c_str(), 1);
  setenv("GPIO_REPLAY_CLOCK", "virtual", 1);
  EXPECT_EQ(board::wiringPiSetup(), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::setupErrorMessage(),
            "GPIO_RECORD_CLOCK names the real clock, the replay runs on the virtual one (GPIO_REPLAY_CLOCK): "
            "the replay and the recording run on one clock");
  // A replay runs on the real clock unless told otherwise: a recording
  // clock that names another does not move it.
  unsetenv("GPIO_REPLAY_CLOCK");
  setenv("GPIO_RECORD_CLOCK", "virtual", 1);
  EXPECT_EQ(board::wiringPiSetup(), -1);
  EXPECT_EQ(board::setupErrorMessage(),
            "GPIO_RECORD_CLOCK names the virtual clock, the replay runs on the real one (GPIO_REPLAY_CLOCK): "
            "the replay and the recording run on one clock");
  // With the clocks still in conflict, setup would stop at that error and the checks on the file
  // below would not be reached.
  unsetenv("GPIO_RECORD_CLOCK");

  // The replayed file itself, under any name, and a directory.
  setenv("GPIO_REPLAY_CLOCK", "virtual", 1);
  const std::string in = replayFile();
  // Kept to show that the refusal comes before the file is opened for writing, which would have
  // emptied the recording being replayed.
  const std::string before = testing_support::readFile(in);
  // The second path spells the same file differently, so comparing the two settings as text would
  // not catch it.
  for (const std::string& same : {in, dir + "/./in.ook"}) {
    setenv("GPIO_RECORD", same.c_str(), 1);
    EXPECT_EQ(board::wiringPiSetup(), -1) << same;
    EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
    EXPECT_EQ(board::setupErrorMessage(),
              "GPIO_RECORD: " + same + " is the recording being replayed (GPIO_REPLAY): record into another file");
  }
  EXPECT_EQ(testing_support::readFile(in), before);
  setenv("GPIO_RECORD", dir.c_str(), 1);
  EXPECT_EQ(board::wiringPiSetup(), -1);
  EXPECT_EQ(board::setupErrorMessage(), "GPIO_RECORD: " + dir + " is a directory");

  // A file that cannot be written is said when a pin is made an output.
  setenv("GPIO_RECORD", (dir + "/no/such/dir/x.ook").c_str(), 1);
  // Setup succeeds because the path is not opened yet; the missing folder comes out at
  // pinMode(OUTPUT), still as a bad setting.
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  EXPECT_EQ(board::pinMode(0, board::OUTPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::setupErrorMessage(),
            "GPIO_RECORD: cannot write " + dir + "/no/such/dir/x.ook: No such file or directory");
}

TEST_F(OutputSetup, AProgramThatOnlyListensNeverTouchesTheRecordingFile) {
  // The file is opened when a pin is made an output: a receiver, which
  // only listens, leaves it as it was whether it starts or fails.
  const std::string keep = dir + "/keep.ook";
  testing_support::writeFile(keep, "kept\n");
  setenv("GPIO_RECORD", keep.c_str(), 1);
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  EXPECT_EQ(board::pinMode(0, board::INPUT), -1);  // no replay: no input line
  setenv("GPIO_REPLAY", replayFile().c_str(), 1);
  setenv("GPIO_REPLAY_CLOCK", "virtual", 1);
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  ASSERT_EQ(board::pinMode(0, board::INPUT), 0);
  EXPECT_EQ(board::digitalRead(0), board::HIGH);
  // Dropping the board ends whatever it holds, so a recording opened by mistake would have changed
  // the file by the time it is read.
  board::startReplay({}, board::ReplayClock::Virtual);
  EXPECT_EQ(testing_support::readFile(keep), "kept\n");
}

TEST(BoardObject, TwoBoardsKeepTheirOwnLinesAndClocks) {
  const std::string path = testing_support::makeTempDir() + "/own.ook";
  board::Board own;
  // A new Board has no backend: it reads LOW, and making an output fails as a hardware error, not
  // as a setting.
  EXPECT_EQ(own.read(), board::LOW);
  EXPECT_FALSE(own.makeOutput(0));
  EXPECT_EQ(own.setupFailure().error, board::SetupError::Hardware);

  auto clock = std::make_unique<board::VirtualClock>();
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  // The line is built on the clock before the pointer moves into the board. Moving a unique_ptr
  // leaves the clock itself where it is, so the line's reference to it stays good.
  auto line = std::make_unique<board::RecordingLine>(out, path, *clock, 0, std::vector<std::string>{});
  own.use(std::move(clock), std::make_unique<board::SimulatedBackend>(nullptr, std::move(line)), nullptr);
  ASSERT_TRUE(own.makeOutput(0));
  EXPECT_EQ(own.output()->description(), "recording to " + path);

  // The facade's board is another: a replay there moves only its clock.
  board::startReplay({{1000, 1000}}, board::ReplayClock::Virtual);
  board::delay(5);
  own.write(board::HIGH);
  own.clock().sleepFor(250);
  own.write(board::LOW);
  // The facade's clock shows its own 5 ms and none of the 250 us slept on `own`.
  EXPECT_EQ(board::replayTime(), 5000u);

  // Made current, the facade's calls go to it.
  board::useBoard(&own);
  EXPECT_EQ(&board::currentBoard(), &own);
  board::delay(1);
  board::digitalWrite(0, board::HIGH);
  board::useBoard(nullptr);
  EXPECT_NE(&board::currentBoard(), &own);
  // The replay stands at 5 ms, past its 2 ms of spans, and reads HIGH there.
  EXPECT_EQ(board::digitalRead(0), board::HIGH);  // the replay again
  own.clock().sleepFor(40);
  // Replacing the parts ends the recording, and the line still needs its clock for that: the 40 us
  // of the last HIGH are in the file. Before it come HIGH for 250 us and LOW for the 1000 us of
  // the facade's delay(1).
  own.use(nullptr, nullptr, nullptr);
  EXPECT_EQ(readBack(path), (std::vector<PulsePair>{{250, 1000}, {40, 0}}));
}

}  // namespace
