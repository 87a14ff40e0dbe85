// codecatch end to end: the real binary on replayed recordings, on the
// virtual clock, always under a time limit (it busy-polls in the real-time
// class when it may).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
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
// On the real clock a busy machine can preempt the program in mid-frame and
// spoil one measurement, so it has three tries; the example as it was
// (the frame at half a second) failed every try.
TEST_F(Codecatch, TheReadmeExampleWorksOnTheRealClock) {
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("remote.ook", {"high:1000000", "remote:12345678"})}};
  RunResult r;
  for (int attempt = 0; attempt < 3 && r.status != 0; ++attempt) r = run({kCodecatch, "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "12345678\n");
}

TEST_F(Codecatch, CatchesTheFirstGoodFrameAfterNoiseWhicheverTheTiming) {
  const std::string noisy = generate(
      "noisy.ook", {"--noise", "20", "--seed", "7", "--repeat", "3", kAfterProbe, "remote:4242"});
  for (const char* timing : {"poll", "edge"}) {
    SCOPED_TRACE(timing);
    RunOptions o = replay(noisy);
    o.env.push_back({"GPIO_TIMING", timing});
    const RunResult r = run({kCodecatch, "0"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4242\n");
  }
}

TEST_F(Codecatch, APinThatReadsHighInOneProbeSampleIsGood) {
  // Samples fall every 10 ms from time 0; only the one at 250 ms sees HIGH.
  const RunResult r = capture(
      generate("one-high.ook", {"low:245000", "high:10000", "low:345000", "remote:99"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "99\n");
}

TEST_F(Codecatch, ThePresenceProbeTakesFiftySamplesTenMillisecondsApart) {
  // On the virtual clock the samples fall at exactly 0, 10, ..., 490 ms. A
  // millisecond of HIGH around one sample time passes the probe; one
  // between two samples, or after the last, does not.
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"HIGH at the 50th sample, 490 ms", {"low:489500", "high:1000", "low:20000", "remote:99"}, 0,
       "99\n"},
      {"HIGH between the first two samples", {"low:4500", "high:1000", "low:600000", "remote:99"},
       1, "Wrong GPIO\n"},
      {"HIGH at 500 ms, after the last sample", {"low:499500", "high:1000", "low:600000",
                                                  "remote:99"},
       1, "Wrong GPIO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = capture(generate("probe.ook", c.items));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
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

// Whether this test may put a process in the real-time class.
bool mayUseRealtime() {
  const pid_t child = fork();
  if (child == 0) {
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_RR);
    _exit(sched_setscheduler(0, SCHED_RR, &p) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Codecatch, ListensInTheRoundRobinClassAtTheTopPriorityAndLeavesItAfterARejectedFrame) {
  if (!mayUseRealtime()) GTEST_SKIP() << "no right to the real-time class here";

  // Listening: an hour of silence after the probe, on the real clock and
  // timed by its edges (the virtual clock works a steady level out at
  // once, and would end the replay at once).
  int policy = -1, priority = -1;
  RunOptions quiet = replay(generate("quiet.ook", {"high:3600000000"}));
  quiet.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  quiet.env.push_back({"GPIO_TIMING", "edge"});
  run({kCodecatch, "0"}, quiet, [&](int pid) {
    usleep(200000);
    policy = sched_getscheduler(pid);
    sched_param p{};
    sched_getparam(pid, &p);
    priority = p.sched_priority;
    kill(pid, SIGKILL);
  });
  EXPECT_EQ(policy, SCHED_RR);
  EXPECT_EQ(priority, sched_get_priority_max(SCHED_RR));

  // A rejected frame. Standard error is a pipe filled to the brim: the
  // program blocks on the line it writes after switching back, so its
  // class can be read then.
  const std::string recording = generate("bad.ook", {kAfterProbe, "raw:2750,300,700"});
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (write(err[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(err[1], F_SETFL, 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    setenv("GPIO_REPLAY", recording.c_str(), 1);
    setenv("GPIO_REPLAY_CLOCK", "virtual", 1);
    execl(kCodecatch.c_str(), kCodecatch.c_str(), "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  // On the virtual clock codecatch never sleeps: once it runs and sleeps,
  // it is blocked on that line.
  const auto blocked = [&] {
    char exe[4096];
    const ssize_t len = readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), exe, sizeof exe);
    const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
    const std::size_t close = stat.rfind(')');
    return len > 0 && std::string(exe, static_cast<std::size_t>(len)).find("codecatch") != std::string::npos &&
           close != std::string::npos && stat.compare(close + 2, 1, "S") == 0;
  };
  EXPECT_TRUE(waitFor(blocked, 20));
  EXPECT_EQ(sched_getscheduler(child), SCHED_OTHER);
  sched_param p{};
  sched_getparam(child, &p);
  EXPECT_EQ(p.sched_priority, 0);
  // Let it finish: drain its standard error.
  fcntl(err[0], F_SETFL, 0);
  std::string rest;
  char buf[65536];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_NE(rest.find("codecatch: no code received: the frame was rejected\n"), std::string::npos);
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
