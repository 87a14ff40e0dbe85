// codecatch end to end: the real binary on replayed recordings, on the
// virtual clock, always under a time limit (it busy-polls in the real-time
// class when it may).
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

class Codecatch : public ReplayTest {
 protected:
  RunResult capture(const std::string& recording, const std::string& pin = "0",
                    std::vector<std::string> wrapper = {}) {
    RunOptions o = replay(recording);
    o.wrapper = std::move(wrapper);
    o.timeoutSeconds = 30;
    return run({kCodecatch, pin}, o);
  }
};

// The presence probe samples the line for half a second before listening,
// so a frame in these recordings starts after that.
const std::string kAfterProbe = "high:500000";

TEST_F(Codecatch, PrintsTheCodeAndExitsZero) {
  struct Case {
    std::string item, out;
  };
  for (const Case& c : {Case{"remote:12345678", "12345678\n"}, Case{"remote:0", "0\n"},
                        Case{"remote:67108863,63", "67108863\n"}, Case{"remote:1,0", "1\n"}}) {
    SCOPED_TRACE(c.item);
    const RunResult r = capture(generate("code.ook", {kAfterProbe, c.item}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

// The README's example, on the real clock: the presence probe lasts a little
// over half a second there (50 sleeps of 10 ms, each a little late), so the
// frame comes a whole second in. The margin is half a second of sleeping.
TEST_F(Codecatch, TheReadmeExampleWorksOnTheRealClock) {
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("remote.ook", {"high:1000000", "remote:12345678"})}};
  const RunResult r = run({kCodecatch, "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "12345678\n");
}

TEST_F(Codecatch, CatchesTheFirstGoodFrameAfterNoise) {
  const RunResult r = capture(
      generate("noisy.ook", {"--noise", "20", "--seed", "7", "--repeat", "3", kAfterProbe,
                             "remote:4242"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "4242\n");
}

TEST_F(Codecatch, APinThatReadsHighInOneProbeSampleIsGood) {
  // Samples fall every 10 ms from time 0; only the one at 250 ms sees HIGH.
  const RunResult r = capture(
      generate("one-high.ook", {"low:245000", "high:10000", "low:345000", "remote:99"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "99\n");
}

TEST_F(Codecatch, APinHeldLowThroughTheProbeIsTheWrongGpioEvenWithAFrameAfter) {
  const RunResult r = capture(generate("low.ook", {"low:600000", "remote:99"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Wrong GPIO\n");
}

TEST_F(Codecatch, ARejectedFrameExitsThreeWithNothingOnStandardOutput) {
  struct Case {
    const char* name;
    std::string item;
  };
  const Case cases[] = {
      {"a pulse in no class", "raw:2750,300,700"},
      {"a same-class pair", "raw:2750,300,300"},
      {"a timeout inside the frame", "raw:2750,300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = capture(generate("bad.ook", {"--gap", "1500000", kAfterProbe, c.item,
                                                     "remote:5"}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutSchedulerLine(r.err), "codecatch: no code received: the frame was rejected\n");
  }
}

TEST_F(Codecatch, AReplayThatEndsWithoutAFrameExitsThree) {
  const RunResult r = capture(generate("quiet.ook", {"--noise", "5", kAfterProbe, "raw:1000"}));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(withoutSchedulerLine(r.err),
            "codecatch: the replayed recording ended before a code was received\n");
}

TEST_F(Codecatch, WithoutTheRightToChangeSchedulingClassOnlyStandardErrorTellsIt) {
  std::vector<std::string> dropNice;
  if (geteuid() == 0)
    dropNice = {"setpriv", "--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice", "--"};
  const RunResult r = capture(generate("code.ook", {kAfterProbe, "remote:31337"}), "0", dropNice);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "31337\n");
  EXPECT_EQ(r.err, "Failed to switch to realtime scheduler.: Operation not permitted\n");
}

TEST_F(Codecatch, CommandLineMistakesGiveStatusTwoAndNothingOnStandardOutput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"0", "1"}}) {
    std::vector<std::string> argv{kCodecatch};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutSchedulerLine(r.err), "Usage: codecatch PIN (try 'codecatch --help')\n");
  }
}

TEST_F(Codecatch, HelpListsTheExitStatuses) {
  const RunResult r = run({kCodecatch, "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* row : {"0    a code was received", "1    the pin never read HIGH",
                          "2    usage error", "3    no code received",
                          "4    a code was received but could not be written", "255  GPIO setup failed"})
    EXPECT_NE(r.out.find(row), std::string::npos) << row;
}

TEST_F(Codecatch, ABadReplayFileIsAUsageErrorNamingTheLine) {
  const std::string bad = dir + "/bad.ook";
  writeFile(bad, "300 2750\nthree hundred\n");
  const RunResult r = capture(bad);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(withoutSchedulerLine(r.err),
            "codecatch: GPIO_REPLAY: " + bad +
                ":2: expected two whole numbers of microseconds, \"MARK SPACE\"\n");
}

}  // namespace
