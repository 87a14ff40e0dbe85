// What a script, a signal or a bad file can do to the programs: never a
// crash, a hang or a lie.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

// Whether `pid` has ended and not been waited for: its entry is still
// there, a zombie.
bool isZombie(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class Faults : public ReplayTest {
 protected:
  std::string phpLog = dir + "/php.log";
  std::string pidFile = dir + "/php.pid";

  RunOptions withFakePhp(RunOptions o) {
    o.env.push_back({"PATH", fakePhpPath()});
    o.env.push_back({"FAKE_PHP_LOG", phpLog});
    o.env.push_back({"FAKE_PHP_PIDFILE", pidFile});
    return o;
  }
  int phpRuns() {
    int n = 0;
    for (const std::string& line : lines(readFile(phpLog))) n += line.rfind("run ", 0) == 0;
    return n;
  }
};

TEST_F(Faults, WhateverTheScriptDoesTheReceiverKeepsListening) {
  struct Case {
    const char* name;
    std::pair<std::string, std::string> env;
    std::size_t minimumOutput;
    std::string err;  // besides the end of the replay
    int status;       // at the replay's end: 3 when no run ended well
  };
  const Case cases[] = {
      // Said at once; the second failure comes within the minute, and is
      // counted at the stop.
      {"a script that fails", {"FAKE_PHP_EXIT", "3"}, 0,
       "thermowatch: script 's.php' failed: php ended with status 3; listening goes on\n"
       "thermowatch: script 's.php' failed: php ended with status 3 (1 failed run since the last such line)\n",
       3},
      {"a script that fails with 127, as a missing program", {"FAKE_PHP_EXIT", "127"}, 0,
       "thermowatch: script 's.php' failed: php ended with status 127; listening goes on\n"
       "thermowatch: script 's.php' failed: php ended with status 127 (1 failed run since the last such line)\n",
       3},
      {"a script that prints 2 MB", {"FAKE_PHP_SPEW", "20000"}, 20000u * 100u, "", 0},
  };
  const auto rec = generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(phpLog.c_str());
    RunOptions o = withFakePhp(replay(rec));
    o.env.push_back(c.env);
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find("php s.php UPDATE_ENGINE_STATE  5 21 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("php s.php UPDATE_ENGINE_STATE  4 4 0\n"), std::string::npos);
    EXPECT_GE(r.out.size(), c.minimumOutput);
    EXPECT_EQ(phpRuns(), 2);
    EXPECT_EQ(r.err, c.err + "thermowatch: the replayed recording has ended\n");
  }
}

TEST_F(Faults, AScriptPastItsTimeLimitIsStoppedWithWhatItStartedAndListeningGoesOn) {
  const std::string childFile = dir + "/child.pid";
  const auto rec = generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4"});
  struct Case {
    const char* name;
    std::string mode;  // how the stand-in php and its child behave
    bool termed;       // the child ends at SIGTERM, and says so
  };
  const Case cases[] = {
      // Both ignore SIGTERM: only the group's SIGKILL ends them.
      {"php and its child deaf to SIGTERM", "FAKE_PHP_HANG", false},
      // The child ends at SIGTERM (a script's helper that cleans up): it
      // gets the chance, as php's group does.
      {"a child that ends at SIGTERM", "FAKE_PHP_CHILD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(phpLog.c_str());
    RunOptions o = withFakePhp(replay(rec));
    o.env.push_back({c.mode, childFile});
    o.env.push_back({"THERMOWATCH_SCRIPT_TIMEOUT", "1"});
    std::vector<int> children;
    const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) {
      // Each run's child, as it starts: both must be gone by the end.
      for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(waitFor([&] { return readFile(childFile).size() > 1; }, 20));
        children.push_back(std::stoi(readFile(childFile)));
        std::remove(childFile.c_str());
      }
    });
    EXPECT_EQ(r.status, 3) << r.err;  // no run ended well
    EXPECT_EQ(phpRuns(), 2);  // the frame after the stuck run was heard
    const std::string stopped =
        "thermowatch: script 's.php' ran past its time limit of 1 s (THERMOWATCH_SCRIPT_TIMEOUT): its process "
        "group was stopped (what left the group, by setsid, is not in it); listening goes on";
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{stopped, stopped,
                                                      "thermowatch: the replayed recording has ended"}));
    ASSERT_EQ(children.size(), 2u);
    for (int child : children) EXPECT_FALSE(isAlive(child)) << "the script's child outlived it";
    std::size_t termed = 0;
    for (const std::string& line : lines(readFile(phpLog))) termed += line == "child ended by SIGTERM";
    EXPECT_EQ(termed, c.termed ? 2u : 0u) << "each child is sent SIGTERM before SIGKILL";
    // A second for the limit, two at most for the grace, each time.
    EXPECT_GE(r.seconds, 2.0);
    EXPECT_LT(r.seconds, 15.0);
  }
}

TEST_F(Faults, PhpReadsNothingOfThermowatchsStandardInput) {
  // thermowatch's standard input stays open and gives nothing, as under
  // `sleep 30 | thermowatch ...`: a FIFO it holds open for reading and
  // writing. A script that reads its standard input must find it empty at
  // once, not wait there until its time limit.
  const std::string fifo = dir + "/in", read = dir + "/stdin-read";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions o = withFakePhp(replay(generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4"})));
  o.env.push_back({"FAKE_PHP_STDIN", read});
  o.env.push_back({"THERMOWATCH_SCRIPT_TIMEOUT", "2"});
  o.env.push_back({"IN", fifo});
  o.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 0<>\"$IN\""};
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(phpRuns(), 2);
  EXPECT_EQ(r.err, "thermowatch: the replayed recording has ended\n");
  EXPECT_TRUE(fileExists(read));
  EXPECT_EQ(readFile(read), "");
}

TEST_F(Faults, AScriptStoppedAtItsTimeLimitIsWaitedForNotLeftAZombie) {
  // php and its child ignore SIGTERM: SIGKILL ends them after the grace.
  // Both must then be reaped at once, while thermowatch pauses and listens
  // on, not left zombies (one for every such run would fill the process
  // table). Real clock: a frame, then 10 s of silence; php is stopped about
  // 3 s in, and the zombies are looked for in the 7 s after.
  const std::string hangFile = dir + "/hang.pid";
  RunOptions o = withFakePhp(replay(generate("rec.ook", {"high:200000", "probe:21,1,5", "high:10000000"})));
  o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  o.env.push_back({"GPIO_TIMING", "edge"});
  o.env.push_back({"FAKE_PHP_HANG", hangFile});
  o.env.push_back({"THERMOWATCH_SCRIPT_TIMEOUT", "1"});
  o.timeoutSeconds = 30;
  int phpPid = 0, childPid = 0;
  bool killed = false, reaped = false;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) {
    ASSERT_TRUE(waitFor([&] { return readFile(pidFile).size() > 1 && readFile(hangFile).size() > 1; }, 20));
    phpPid = std::stoi(readFile(pidFile));
    childPid = std::stoi(readFile(hangFile));
    killed = waitFor([&] { return !isAlive(phpPid) && !isAlive(childPid); }, 20);
    reaped = waitFor([&] { return !isZombie(phpPid) && !isZombie(childPid); }, 1.5);
  });
  EXPECT_EQ(r.status, 3) << r.err;  // its one run ran past its limit
  EXPECT_NE(r.err.find("ran past its time limit of 1 s"), std::string::npos) << r.err;
  EXPECT_TRUE(killed) << "php or its child was never ended";
  EXPECT_TRUE(reaped) << "php or its child was ended but never waited for: a zombie";
}

TEST_F(Faults, WhatAScriptLeavesIsReapedAsItEndsWhileListening) {
  // php leaves a child that ends half a second after it; then a long
  // silence, no further reading (real clock, timed by the edges). The child
  // comes back to thermowatch, its reaper, which reaps it while it listens,
  // not at the next reading.
  const std::string leftFile = dir + "/left.pid";
  RunOptions o = withFakePhp(replay(generate("rec.ook", {"high:200000", "probe:21,1,5", "high:30000000"})));
  o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  o.env.push_back({"GPIO_TIMING", "edge"});
  o.env.push_back({"FAKE_PHP_LEAVE", leftFile});
  o.timeoutSeconds = 40;
  bool reaped = false;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    ASSERT_TRUE(waitFor([&] { return readFile(leftFile).size() > 1 && readFile(pidFile).size() > 1; }, 20));
    const int php = std::stoi(readFile(pidFile)), left = std::stoi(readFile(leftFile));
    ASSERT_TRUE(waitFor([&] { return !isAlive(php) && !isAlive(left); }, 20));
    // Gone from the process table, not a zombie: within two seconds.
    reaped = waitFor([&] { return !fileExists("/proc/" + std::to_string(php)) &&
                                  !fileExists("/proc/" + std::to_string(left)); }, 2.0);
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_TRUE(reaped) << "what the script left stayed a zombie while thermowatch listened";
}

TEST_F(Faults, TheScriptsTimeLimitIsItsSettingOrNone) {
  const auto rec = generate("one.ook", {"probe:21,1,5"});
  const auto two = generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4"});
  struct Case {
    const char* limit;  // null: unset
    bool stopped;
  };
  // php takes two seconds: within the default, past a limit of one, and
  // never stopped without a limit. Either way thermowatch waits for it: the
  // second frame is reported only after the first run of php has ended.
  for (const Case& c : {Case{nullptr, false}, Case{"1", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.limit ? c.limit : "unset");
    RunOptions o = withFakePhp(replay(two));
    o.env.push_back({"FAKE_PHP_TAKES", "2"});
    if (c.limit) o.env.push_back({"THERMOWATCH_SCRIPT_TIMEOUT", c.limit});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, c.stopped ? 3 : 0) << r.err;  // every run stopped at its limit: 3
    EXPECT_EQ(r.out.find("fake php ended") == std::string::npos, c.stopped) << r.out;
    EXPECT_EQ(r.err.find("ran past its time limit") != std::string::npos, c.stopped) << r.err;
    const std::size_t second = r.out.find("code sonde = 4\n");
    EXPECT_NE(second, std::string::npos) << r.out;
    if (!c.stopped) {
      EXPECT_LT(r.out.find("fake php ended"), second) << "php still ran when the next frame came:\n" << r.out;
    }
  }
  std::remove(phpLog.c_str());
  // A stray byte (a settings file's CR) is shown escaped.
  const std::pair<std::string, std::string> bads[] = {
      {"abc", "abc"},       {"-1", "-1"},       {"1.5", "1.5"}, {" 5", " 5"},
      {"86401", "86401"},   {"99999999999999999999999", "99999999999999999999999"},
      {"60\r", "60\\x0d"}, {"6\x1b[2J0", "6\\x1b[2J0"},
  };
  for (const auto& [bad, shown] : bads) {
    SCOPED_TRACE(shown);
    RunOptions o = withFakePhp(replay(rec));
    o.env.push_back({"THERMOWATCH_SCRIPT_TIMEOUT", bad});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err).back(), "thermowatch: THERMOWATCH_SCRIPT_TIMEOUT: '" + shown +
                                       "' is not a whole number of seconds from 0 (no limit) to 86400");
    EXPECT_EQ(phpRuns(), 0);
  }
}

TEST_F(Faults, AScriptPathPhpWouldTakeForAnOptionIsRefusedAtStart) {
  const std::string witness = dir + "/ran";
  const std::string optionHint = "' begins with '-'; give a path php cannot take for an option, such as './";
  for (const std::string& script :
       {std::string("-r"), "-rsystem('touch " + witness + "');", std::string("--version"),
        std::string("")}) {
    SCOPED_TRACE(script);
    const RunResult r =
        run({kThermowatch, script, "0"}, withFakePhp(replay(generate("one.ook", {"probe:1,1,1"}))));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, script.empty()
                         ? "thermowatch: the script is empty: give the path of the PHP script\n"
                         : "thermowatch: script '" + script + optionHint + script + "'\n");
    EXPECT_FALSE(fileExists(phpLog));
    EXPECT_FALSE(fileExists(witness));
  }
  // The same script, given as a path, is heard as one.
  const RunResult ok =
      run({kThermowatch, "./-r", "0"}, withFakePhp(replay(generate("one.ook", {"probe:1,1,1"}))));
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find("php ./-r UPDATE_ENGINE_STATE  1 1 1\n"), std::string::npos);
}

// Signals as a terminal (Ctrl-C, to the foreground process group) or a
// service manager (to every process of the service) send them: to the
// whole group. Default handling is enough: the test shows it.
TEST_F(Faults, SigtermAndSigintEndItPromptlyWhereverItIsAndTakePhpAlong) {
  struct Case {
    const char* where;
    std::vector<std::string> recording;
    std::string clock;
    std::pair<std::string, std::string> env;
  };
  const Case cases[] = {
      // Two hours of silence on the real clock, timed by the recording's
      // edges: it is listening all along (a virtual clock works a steady
      // level out at once, and would end the replay at once).
      {"listening", {"high:3600000000", "low:10", "high:3600000000"}, "real", {}},
      // A frame a little after the start (the real clock starts at setup,
      // before it listens), then ten real seconds: after php it pauses
      // three. Timed by the recording's edges, so that a busy machine
      // cannot spoil the frame.
      {"pausing", {"high:200000", "probe:21,1,5", "high:10000000"}, "real", {}},
      {"waiting for php", {"high:200000", "probe:21,1,5", "high:10000000"}, "real",
       {"FAKE_PHP_SLEEP", "60"}},
      // php's group gets the signal, not php alone: the child it started
      // ends with it.
      {"waiting for php and its child", {"high:200000", "probe:21,1,5", "high:10000000"}, "real",
       {"FAKE_PHP_CHILD", dir + "/child.pid"}},
  };
  // Every signal whose default ends a process stops it as SIGTERM does,
  // and the script's group gets SIGTERM whichever came: the stand-in's
  // child, a shell's background job, ignores SIGINT. Those past SIGINT say
  // what stopped it.
  for (const Case& c : cases) {
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGALRM, SIGXCPU, SIGRTMIN + 2}) {
      SCOPED_TRACE(std::string(c.where) + " " + strsignal(sig));
      std::remove(phpLog.c_str());
      std::remove(pidFile.c_str());
      RunOptions o = withFakePhp(replay(generate("rec.ook", c.recording)));
      o.wrapper = {"sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\""};  // SIGQUIT's core, not kept
      o.env.push_back({"GPIO_REPLAY_CLOCK", c.clock});
      if (c.clock == "real") o.env.push_back({"GPIO_TIMING", "edge"});
      if (!c.env.first.empty()) o.env.push_back(c.env);
      o.timeoutSeconds = 30;
      int phpPid = 0, childPid = 0;
      std::chrono::steady_clock::time_point signalled;
      const auto started = std::chrono::steady_clock::now();
      const bool needsPhp = std::string(c.where) != "listening";
      const std::string childFile = c.env.first == "FAKE_PHP_CHILD" ? c.env.second : "";
      if (!childFile.empty()) std::remove(childFile.c_str());
      const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
        if (needsPhp) {
          ASSERT_TRUE(waitFor([&] { return readFile(pidFile).size() > 1; }, 20));
          phpPid = std::stoi(readFile(pidFile));
          if (!childFile.empty()) {
            ASSERT_TRUE(waitFor([&] { return readFile(childFile).size() > 1; }, 20));
            childPid = std::stoi(readFile(childFile));
          }
          if (std::string(c.where) == "pausing") {
            ASSERT_TRUE(waitFor([&] { return !isAlive(phpPid); }, 20));
          }
        } else {
          usleep(300000);
        }
        signalled = std::chrono::steady_clock::now();
        kill(-pid, sig);
      });
      EXPECT_EQ(r.status, 128 + sig);  // the signal ended it, not the replay
      EXPECT_FALSE(r.timedOut);
      EXPECT_FALSE(r.leftProcesses);
      const std::string said = sig == SIGTERM || sig == SIGINT ? ""
                               : sig == SIGRTMIN + 2
                                   ? "thermowatch: stopped by real-time signal SIGRTMIN+2\n"
                                   : std::string("thermowatch: stopped by SIG") + sigabbrev_np(sig) + "\n";
      EXPECT_EQ(r.err, said);
      if (phpPid != 0) {
        EXPECT_TRUE(waitFor([&] { return !isAlive(phpPid); }, 1.0)) << "php outlived thermowatch";
      }
      if (!childFile.empty()) {
        ASSERT_NE(childPid, 0);
        EXPECT_TRUE(waitFor([&] { return !isAlive(childPid); }, 1.0)) << "php's child outlived thermowatch";
        if (isAlive(childPid)) kill(childPid, SIGKILL);
        // The stop reached the child at once, as SIGTERM: it had its say,
        // and thermowatch ended well within the grace (2 s) it gives the
        // script's group before SIGKILL.
        EXPECT_NE(readFile(phpLog).find("child ended by SIGTERM"), std::string::npos)
            << "the child was not sent SIGTERM";
        const double stopSeconds =
            r.seconds - std::chrono::duration<double>(signalled - started).count();
        EXPECT_LT(stopSeconds, 1.0) << "the stop waited for the grace";
      }
    }
  }
}

TEST_F(Faults, SighupLeavesItListeningAndTheScriptRunning) {
  // A SIGHUP (a reload asked for, a terminal that hangs up), SIGUSR1 or
  // SIGUSR2 to the whole
  // group while php runs: php runs to its end, the next frame is heard, and
  // the replay's end ends thermowatch, not the signal. Its settings are its
  // environment's, read at start: it says a restart applies changed ones.
  // Under nohup (SIGHUP ignored from the start) it stays ignored, unsaid.
  // Real clock, timed by the recording's edges: php takes a second, then the
  // pause; the second frame comes two seconds after both.
  const auto rec = generate("rec.ook", {"high:200000", "probe:21,1,5", "high:6000000", "probe:4,0,4", "high:1000000"});
  const std::string said =
      "thermowatch: SIGHUP: the settings are read at start only; restart thermowatch to apply changed ones "
      "(systemctl restart thermowatch); listening goes on\n";
  struct Case {
    const char* name;
    int sig;
    std::vector<std::string> wrapper;
    std::string err;
  };
  const Case cases[] = {
      {"SIGHUP at its default", SIGHUP, {}, said},
      {"SIGHUP ignored from the start (nohup)", SIGHUP, {"sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""}, ""},
      // Ignored, as SIGPIPE is: a stray one (a log rotation's) must not
      // lose the receiver.
      {"SIGUSR1", SIGUSR1, {}, ""},
      {"SIGUSR2", SIGUSR2, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(phpLog.c_str());
    std::remove(pidFile.c_str());
    RunOptions o = withFakePhp(replay(rec));
    o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
    o.env.push_back({"GPIO_TIMING", "edge"});
    o.env.push_back({"FAKE_PHP_TAKES", "1"});
    o.wrapper = c.wrapper;
    o.timeoutSeconds = 30;
    const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
      ASSERT_TRUE(waitFor([&] { return readFile(pidFile).size() > 1; }, 20));
      usleep(200000);  // php sleeps for a second
      kill(-pid, c.sig);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(phpRuns(), 2);
    std::size_t ended = 0;
    for (const std::string& line : lines(r.out)) ended += line == "fake php ended";
    EXPECT_EQ(ended, 2u) << "the script was stopped:\n" << r.out;
    EXPECT_NE(r.out.find("code sonde = 4\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err + "thermowatch: the replayed recording has ended\n");
  }
}

TEST_F(Faults, AStopTakesAlongAScriptAndAChildThatIgnoreSigterm) {
  // The stand-in and its child both ignore SIGTERM: thermowatch's stop
  // passes it on, waits its grace, and ends them with SIGKILL before it ends.
  const std::string hangFile = dir + "/hang.pid";
  RunOptions o = withFakePhp(replay(generate("rec.ook", {"high:200000", "probe:21,1,5", "high:10000000"})));
  o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  o.env.push_back({"GPIO_TIMING", "edge"});
  o.env.push_back({"FAKE_PHP_HANG", hangFile});
  o.timeoutSeconds = 30;
  int phpPid = 0, childPid = 0;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    ASSERT_TRUE(waitFor([&] { return readFile(pidFile).size() > 1 && readFile(hangFile).size() > 1; }, 20));
    phpPid = std::stoi(readFile(pidFile));
    childPid = std::stoi(readFile(hangFile));
    kill(pid, SIGTERM);  // thermowatch alone, as a service manager's stop may
  });
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_FALSE(r.timedOut);
  ASSERT_NE(phpPid, 0);
  ASSERT_NE(childPid, 0);
  // Gone by the time thermowatch has ended: no waiting here.
  EXPECT_FALSE(isAlive(phpPid)) << "php outlived thermowatch";
  EXPECT_FALSE(isAlive(childPid)) << "php's child outlived thermowatch";
  for (int pid : {phpPid, childPid})
    if (isAlive(pid)) kill(pid, SIGKILL);
}

TEST_F(Faults, CountsNotSaidYetAreSaidAtAStopBySignal) {
  // Two readings, their reports to a full disk, each to a php that fails,
  // then SIGTERM in the pause: the first failure of each kind was said at
  // once; what came after it within the minute is counted at the stop.
  RunOptions o = withFakePhp(replay(generate(
      "rec.ook", {"high:200000", "probe:21,1,5", "high:3500000", "probe:4,0,4", "high:10000000"})));
  o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  o.env.push_back({"GPIO_TIMING", "edge"});
  o.env.push_back({"FAKE_PHP_EXIT", "3"});
  o.stdoutTo = "/dev/full";
  o.timeoutSeconds = 30;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    ASSERT_TRUE(waitFor([&] { return phpRuns() == 2; }, 20));
    // The second php has ended and been reaped: thermowatch has no child.
    const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    ASSERT_TRUE(waitFor([&] { return readFile(children).empty(); }, 20));
    usleep(300000);  // well inside the three seconds' pause
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err,
            "thermowatch: cannot write to standard output: No space left on device; listening goes on (said once)\n"
            "thermowatch: script 's.php' failed: php ended with status 3; listening goes on\n"
            "thermowatch: standard output failed (No space left on device): 2 reports of a reading not written in "
            "all\n"
            "thermowatch: script 's.php' failed: php ended with status 3 (1 failed run since the last such line)\n");
}

TEST_F(Faults, BadReplayFilesAreClearErrorsWithStatusTwo) {
  const std::string empty = dir + "/empty.ook", binary = dir + "/binary.ook",
                    folder = dir + "/folder.ook", locked = dir + "/locked.ook";
  writeFile(empty, "");
  writeFile(binary, std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + "\n\x01\x02");
  mkdir(folder.c_str(), 0755);
  writeFile(locked, "300 2750\n");
  chmod(locked.c_str(), 0);
  struct Case {
    std::string file, error;
    std::vector<std::string> wrapper;
  };
  std::vector<std::string> asUser;  // root reads anything: drop that right
  if (geteuid() == 0)
    asUser = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--inh-caps",
              "-dac_override,-dac_read_search", "--"};
  const Case cases[] = {
      {empty, empty + ": no pulse lines", {}},
      // An endless line: refused at once, not read into memory for ever.
      {"/dev/zero", "/dev/zero:1: line longer than 4096 characters", {}},
      {binary, binary + ":1: not a text line", {}},
      {folder, "cannot read '" + folder + "': Is a directory", {}},
      {locked, "cannot open '" + locked + "': Permission denied", asUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::string& program : {kThermowatch, kCodecatch}) {
      RunOptions o = replay(c.file);
      o.wrapper = c.wrapper;
      const std::vector<std::string> argv = program == kThermowatch
                                                ? std::vector<std::string>{program, "s.php", "0"}
                                                : std::vector<std::string>{program, "0"};
      const RunResult r = run(argv, o);
      EXPECT_EQ(r.status, 2);
      const std::string name = program == kThermowatch ? "thermowatch" : "codecatch";
      EXPECT_NE(r.err.find(name + ": GPIO_REPLAY: " + c.error + "\n"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Faults, ARecordingCutInsideAFrameEndsWithoutAReport) {
  std::string text = readFile(generate("one.ook", {"probe:21,1,5"}));
  text.resize(text.size() / 2);
  text.resize(text.rfind('\n') + 1);
  const std::string cut = dir + "/cut.ook";
  writeFile(cut, text);
  const RunResult t = run({kThermowatch, "s.php", "0"}, withFakePhp(replay(cut)));
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out.find("Donnees detectees"), std::string::npos);
  EXPECT_EQ(t.err, "thermowatch: the replayed recording has ended\n");

  std::string remote = readFile(generate("code.ook", {"high:500000", "remote:77"}));
  remote.resize(remote.size() * 3 / 4);
  remote.resize(remote.rfind('\n') + 1);
  writeFile(cut, remote);
  const RunResult k = run({kCodecatch, "0"}, replay(cut));
  EXPECT_EQ(k.status, 3);
  EXPECT_EQ(k.out, "");
}

TEST_F(Faults, AFrameWhoseLastPulseEndsTheRecordingIsStillHeard) {
  // Drop the HIGH and gap after the frame: the recording's last edge is
  // the end of the frame's last LOW pulse.
  auto lastPulseLast = [&](const std::string& name, const std::vector<std::string>& items) {
    std::vector<std::string> kept;
    for (const std::string& line : lines(readFile(generate(name, items))))
      if (!line.empty() && line[0] != ';') kept.push_back(line);
    kept.pop_back();
    std::string text;
    for (const std::string& line : kept) text += line + "\n";
    writeFile(dir + "/" + name, text);
    return dir + "/" + name;
  };
  const RunResult t = run({kThermowatch, "s.php", "0"},
                          withFakePhp(replay(lastPulseLast("probe.ook", {"probe:21,1,5"}))));
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("php s.php UPDATE_ENGINE_STATE  5 21 1\n"), std::string::npos) << t.out;
  EXPECT_EQ(phpRuns(), 1);
  EXPECT_EQ(t.err, "thermowatch: the replayed recording has ended\n");

  const RunResult k =
      run({kCodecatch, "0"}, replay(lastPulseLast("remote.ook", {"high:500000", "remote:77"})));
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(k.out, "77\n");
}

// Standard output is where the results go: when it cannot be written, no
// program may exit as if they had been delivered.
TEST_F(Faults, AStandardOutputThatCannotBeWrittenIsAFailureNotASuccess) {
  const std::string code = generate("code.ook", {"high:500000", "remote:12345678"});
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::string stdoutTo;
    int status;
    std::string err;  // the last line of standard error
  };
  const std::string full = "No space left on device", closed = "Bad file descriptor";
  const Case cases[] = {
      {"codecatch's code, output full", {kCodecatch, "0"}, "/dev/full", 4,
       "codecatch: cannot write the code 12345678 to standard output: " + full},
      {"codecatch's code, output closed", {kCodecatch, "0"}, "closed", 4,
       "codecatch: cannot write the code 12345678 to standard output: " + closed},
      {"codecatch's code, the reader gone", {kCodecatch, "0"}, "dead pipe", 4,
       "codecatch: cannot write the code 12345678 to standard output: Broken pipe"},
      {"codecatch --help", {kCodecatch, "--help"}, "/dev/full", 4,
       "codecatch: cannot write to standard output: " + full},
      {"codecatch --help, the reader gone", {kCodecatch, "--help"}, "dead pipe", 4,
       "codecatch: cannot write to standard output: Broken pipe"},
      {"thermowatch --help", {kThermowatch, "--help"}, "/dev/full", 1,
       "thermowatch: cannot write to standard output: " + full},
      {"pulsegen --help", {kPulsegen, "--help"}, "closed", 1,
       "pulsegen: cannot write to standard output: " + closed},
      {"pulsegen --help, the reader gone", {kPulsegen, "--help"}, "dead pipe", 1,
       "pulsegen: cannot write to standard output: Broken pipe"},
      {"pulsecap --help, the reader gone", {kPulsecap, "--help"}, "dead pipe", 1,
       "pulsecap: cannot write to standard output: Broken pipe"},
      {"pulsesend --help, the reader gone", {PULSESEND_BIN, "--help"}, "dead pipe", 1,
       "pulsesend: cannot write to standard output: Broken pipe"},
      {"thermowatch --help, the reader gone", {kThermowatch, "--help"}, "dead pipe", 1,
       "thermowatch: cannot write to standard output: Broken pipe"},
      {"pulsegen's file", {kPulsegen, "remote:1"}, "/dev/full", 1,
       "pulsegen: cannot write to standard output: " + full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o = replay(code);
    o.stdoutTo = c.stdoutTo;
    const RunResult r = run(c.argv, o);
    EXPECT_EQ(r.status, c.status);
    ASSERT_FALSE(lines(r.err).empty());
    EXPECT_EQ(lines(r.err).back(), c.err);
  }
  // With the output writable, the same run is a success.
  EXPECT_EQ(run({kCodecatch, "0"}, replay(code)).status, 0);
}

TEST_F(Faults, ThermowatchGoesOnListeningWhenItsOutputFailsAndSaysSoOnce) {
  const auto rec = generate("three.ook", {"--gap", "4000000", "probe:21,1,5", "raw:2725,1801",
                                          "probe:4,0,4"});
  for (const std::string to : {"/dev/full", "closed"}) {
    SCOPED_TRACE(to);
    std::remove(phpLog.c_str());
    RunOptions o = withFakePhp(replay(rec));
    o.stdoutTo = to;
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(phpRuns(), 2);  // both good frames reached php
    EXPECT_EQ(r.status, 1);
    const std::string reason = to == "closed" ? "Bad file descriptor" : "No space left on device";
    // php's own complaints about the output it inherited aside.
    std::string own;
    for (const std::string& line : lines(r.err))
      if (line.rfind("thermowatch: ", 0) == 0) own += line + "\n";
    EXPECT_EQ(own, "thermowatch: cannot write to standard output: " + reason +
                       "; listening goes on (said once)\n"
                       "thermowatch: standard output failed (" + reason +
                       "): 2 reports of a reading not written in all\n"
                       "thermowatch: the replayed recording has ended\n");
  }
}

TEST_F(Faults, AScriptThatPrintsBeforeItStoresStoresEveryReadingWhenTheOutputFails) {
  // Four readings. A write to a pipe whose reader has gone raises SIGPIPE,
  // and php ends its script when a write of its output fails, even to a
  // full disk: each script printed, died, and stored nothing.
  const auto rec = generate("four.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4", "probe:7,1,7",
                                         "probe:9,0,9"});
  const std::string stored = dir + "/stored", realScript = dir + "/store.php";
  writeFile(realScript, "<?php\necho \"storing probe {$argv[2]}\\n\";\n"
                        "file_put_contents(getenv('STORED'), $argv[2] . \"\\n\", FILE_APPEND);\n");
  struct Case {
    const char* name;
    std::string stdoutTo;
    bool realPhp;
    std::string reason;
  };
  const Case cases[] = {
      {"the stand-in php, a dead pipe", "dead pipe", false, "Broken pipe"},
      {"php, a dead pipe", "dead pipe", true, "Broken pipe"},
      {"php, a full disk", "/dev/full", true, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(phpLog.c_str());
    std::remove(stored.c_str());
    RunOptions o = replay(rec);
    if (c.realPhp) {
      o.env.push_back({"STORED", stored});
    } else {
      o = withFakePhp(o);
      o.env.push_back({"FAKE_PHP_SAY_FIRST", "1"});
    }
    o.stdoutTo = c.stdoutTo;
    const RunResult r = run({kThermowatch, c.realPhp ? realScript : "s.php", "0"}, o);
    EXPECT_EQ(r.status, 1);
    if (c.realPhp) {
      EXPECT_EQ(readFile(stored), "5\n4\n7\n9\n");
    } else {
      EXPECT_EQ(phpRuns(), 4);
    }
    EXPECT_EQ(r.err, "thermowatch: cannot write to standard output: " + c.reason +
                         "; listening goes on (said once)\n"
                         "thermowatch: standard output failed (" + c.reason +
                         "): 4 reports of a reading not written in all\n"
                         "thermowatch: the replayed recording has ended\n");
  }
}

TEST_F(Faults, AReaderThatGoesAwayWhileTheScriptRunsCostsNoReading) {
  // Three readings; the reader takes the first ten lines (up to the first
  // php command) and goes away while php sleeps before it prints and stores.
  const auto rec = generate("three.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4", "probe:7,1,7"});
  const std::string stored = dir + "/stored", realScript = dir + "/slow.php";
  writeFile(realScript, "<?php\nusleep(500000);\necho \"storing probe {$argv[2]}\\n\";\n"
                        "file_put_contents(getenv('STORED'), $argv[2] . \"\\n\", FILE_APPEND);\n");
  RunOptions o = replay(rec);
  o.env.push_back({"STORED", stored});
  o.wrapper = {"sh", "-c", "\"$0\" \"$@\" | head -n 10 > /dev/null"};
  const RunResult r = run({kThermowatch, realScript, "0"}, o);
  EXPECT_EQ(readFile(stored), "5\n4\n7\n");
  // The first report reached the reader; the two after it did not.
  EXPECT_EQ(r.err, "thermowatch: cannot write to standard output: Broken pipe; listening goes on (said once)\n"
                   "thermowatch: standard output failed (Broken pipe): 2 reports of a reading not written in all\n"
                   "thermowatch: the replayed recording has ended\n");
}

TEST_F(Faults, TheScriptsOutputReachesStandardOutputInOrderWithThermowatchsOwn) {
  // php's lines, one longer than a pipe holds and a short one, come between
  // the command line and the next report.
  const auto rec = generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4"});
  const std::string realScript = dir + "/say.php";
  writeFile(realScript, "<?php\necho str_repeat('x', 100000), \"\\n\";\necho \"said {$argv[2]}\\n\";\n");
  std::string expected;
  for (const char* line : {"Demarrage du programme", "Pin GPIO configure en entree",
                           "Attente d'un signal du transmetteur ..."})
    expected += std::string(line) + "\n";
  for (const auto& probe : {std::vector<int>{21, 1, 5}, std::vector<int>{4, 0, 4}}) {
    expected += "------------------------------\nDonnees detectees\ntemperature = " + std::to_string(probe[0]) +
                " C\npositif = " + std::to_string(probe[1]) + "\ncode sonde = " + std::to_string(probe[2]) +
                "\nExecution de la commande PHP...\nphp " + realScript + " UPDATE_ENGINE_STATE  " +
                std::to_string(probe[2]) + " " + std::to_string(probe[0]) + " " + std::to_string(probe[1]) + "\n" +
                std::string(100000, 'x') + "\nsaid " + std::to_string(probe[2]) + "\n";
  }
  const RunResult piped = run({kThermowatch, realScript, "0"}, replay(rec));
  EXPECT_EQ(piped.status, 0);
  // Compared whole, shown by its lines' lengths on a difference.
  std::string shape;
  for (const std::string& line : lines(piped.out)) shape += std::to_string(line.size()) + " ";
  EXPECT_TRUE(piped.out == expected) << shape;
}

TEST_F(Faults, WhileTheOutputFailsTheReportsNotWrittenAreCountedAtMostOnceAMinute) {
  // Three readings, a minute of silence (virtual clock), two more: the
  // failure said as it comes, then the count with the first report a minute
  // later, and not again within that minute.
  const auto rec = generate("five.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4", "probe:7,1,7",
                                         "high:61000000", "probe:8,1,8", "probe:9,0,9"});
  for (const std::string to : {"/dev/full", "dead pipe"}) {
    SCOPED_TRACE(to);
    std::remove(phpLog.c_str());
    RunOptions o = withFakePhp(replay(rec));
    o.stdoutTo = to;
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(phpRuns(), 5);
    const std::string reason = to == "dead pipe" ? "Broken pipe" : "No space left on device";
    std::string own;
    for (const std::string& line : lines(r.err))
      if (line.rfind("thermowatch: ", 0) == 0) own += line + "\n";
    EXPECT_EQ(own, "thermowatch: cannot write to standard output: " + reason +
                       "; listening goes on (said once)\n"
                       "thermowatch: standard output still fails (" + reason +
                       "): 4 reports of a reading not written so far; listening goes on\n"
                       "thermowatch: standard output failed (" + reason +
                       "): 5 reports of a reading not written in all\n"
                       "thermowatch: the replayed recording has ended\n");
  }
}

// "N lines (B bytes) dropped" in `err`'s line about `output`: B, or -1.
long droppedBytes(const std::string& err, const std::string& output) {
  const std::string head = "thermowatch: " + output + " stalled: ";
  for (const std::string& line : lines(err)) {
    if (line.rfind(head, 0) != 0) continue;
    const std::size_t open = line.find('(');
    if (open != std::string::npos) return std::stol(line.substr(open + 1));
  }
  return -1;
}

TEST_F(Faults, AStalledReaderOfStandardOutputNeverMakesItDeaf) {
  // 200 readings 4 s apart (virtual clock), each script printing 1 KB, to a
  // reader that never reads: the pipe fills at the 60th or so, what
  // thermowatch holds (64 KiB) at the 120th. Every
  // reading still reaches php; what the output could not take is dropped,
  // said when it begins and counted at the end, to the byte: what reached
  // the pipe and what was dropped make up what an able reader gets.
  std::vector<std::string> items = {"--gap", "4000000"};
  for (int i = 0; i < 200; ++i) items.push_back("probe:" + std::to_string(i % 128) + ",1," + std::to_string(i % 16));
  const std::string rec = generate("many.ook", items);
  RunOptions o = withFakePhp(replay(rec));
  o.env.push_back({"FAKE_PHP_SPEW", "10"});
  const RunResult able = run({kThermowatch, "s.php", "0"}, o);
  ASSERT_EQ(able.status, 0) << able.err;
  ASSERT_EQ(phpRuns(), 200);
  std::remove(phpLog.c_str());

  StalledReader reader(dir + "/stalled");
  o.stdoutTo = dir + "/stalled";
  o.timeoutSeconds = 60;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_FALSE(r.timedOut) << "thermowatch waited on its reader";
  EXPECT_EQ(phpRuns(), 200);
  EXPECT_EQ(r.status, 1);  // not all it meant to write was written
  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_EQ(err[0],
            "thermowatch: standard output takes nothing (its reader has stalled): what it cannot hold is dropped "
            "and counted; listening goes on");
  EXPECT_EQ(err[1].rfind("thermowatch: standard output stalled: ", 0), 0u) << err[1];
  EXPECT_EQ(err[2], "thermowatch: the replayed recording has ended");
  const std::string reached = reader.readAll();
  EXPECT_EQ(reached, able.out.substr(0, reached.size())) << "what reached the reader is not what came first";
  EXPECT_EQ(static_cast<long>(reached.size()) + droppedBytes(r.err, "standard output"),
            static_cast<long>(able.out.size()));
}

TEST_F(Faults, AReaderThatBeginsToStallCostsNoReadingOnTheRealClock) {
  // Four readings 3.5 s apart on the real clock (timed by the recording's
  // edges), each script printing 50 KB, to a reader that never reads: the
  // first fills most of the pipe, the second's does not fit. The script may
  // not wait for room, nor thermowatch for the stall to show, once php has
  // ended: a second of that lengthens the cycle (php, the 3 s pause) past
  // the next frame, which is then lost.
  const std::string rec = generate("rec.ook", {"--gap", "3500000", "high:200000", "probe:21,1,5", "probe:22,1,6",
                                               "probe:23,1,7", "probe:24,1,8", "high:500000"});
  RunOptions o = withFakePhp(replay(rec));
  o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  o.env.push_back({"GPIO_TIMING", "edge"});
  o.env.push_back({"FAKE_PHP_SPEW", "500"});
  StalledReader reader(dir + "/stalled");
  o.stdoutTo = dir + "/stalled";
  o.timeoutSeconds = 60;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;  // what the output could not take was dropped
  std::vector<std::string> codes;
  const std::vector<std::string> log = lines(readFile(phpLog));
  for (std::size_t i = 0; i + 3 < log.size(); ++i)
    if (log[i].rfind("run ", 0) == 0) codes.push_back(log[i + 3]);
  EXPECT_EQ(codes, (std::vector<std::string>{"5", "6", "7", "8"})) << r.err;
}

TEST_F(Faults, AStalledReaderOfStandardErrorNeverHoldsTheScriptNorThermowatch) {
  // Standard error and output one stalled pipe, as under `2>&1 | sleep`:
  // each script writes 1 KB of warnings to standard error, 200 readings.
  // Each script runs to its end well within its time limit, and thermowatch
  // ends with the replay.
  std::vector<std::string> items = {"--gap", "4000000"};
  for (int i = 0; i < 200; ++i) items.push_back("probe:21,1," + std::to_string(i % 16));
  RunOptions o = withFakePhp(replay(generate("many.ook", items)));
  const std::string done = dir + "/done";
  o.env.push_back({"FAKE_PHP_WARN", "10"});
  o.env.push_back({"FAKE_PHP_DONE", done});
  o.env.push_back({"THERMOWATCH_SCRIPT_TIMEOUT", "5"});
  StalledReader reader(dir + "/stalled");
  o.stdoutTo = dir + "/stalled";
  o.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  o.timeoutSeconds = 60;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_FALSE(r.timedOut) << "thermowatch waited on its reader";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(phpRuns(), 200);
  EXPECT_EQ(lines(readFile(done)).size(), 200u) << "scripts held in a write of their warnings";
  const std::string reached = reader.readAll();
  EXPECT_EQ(reached.rfind("Demarrage du programme\n", 0), 0u) << reached.substr(0, 200);
}

TEST_F(Faults, AStandardErrorThatDroppedWhatItCouldNotTakeIsAFailureAtAReplaysEnd) {
  // Standard error alone to a reader that never reads, standard output
  // read: 40 scripts write 10 KB of warnings each. What could not be
  // said was dropped: status 1, as for standard output.
  std::vector<std::string> items = {"--gap", "4000000"};
  for (int i = 0; i < 40; ++i) items.push_back("probe:21,1," + std::to_string(i % 16));
  RunOptions o = withFakePhp(replay(generate("many.ook", items)));
  o.env.push_back({"FAKE_PHP_WARN", "100"});
  StalledReader reader(dir + "/stalled");
  o.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$STALLED\""};
  o.env.push_back({"STALLED", dir + "/stalled"});
  o.timeoutSeconds = 60;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(phpRuns(), 40);
  EXPECT_EQ(r.status, 1);
  // The pipe holds what came first: the first script's warnings.
  EXPECT_EQ(reader.readAll().substr(0, 100), std::string(99, '0') + "\n");
}

TEST_F(Faults, ThermowatchsOwnLinesBeginOnALineOfTheirOwn) {
  // A script whose warning has no end of line, and fails: thermowatch's
  // line about it, and the replay's end, each begin a line.
  const std::string script = dir + "/cut.php";
  writeFile(dir + "/php", "#!/bin/sh\nprintf qqqqq >&2\nexit 4\n");
  chmod((dir + "/php").c_str(), 0755);
  writeFile(script, "<?php\n");
  RunOptions o = replay(generate("one.ook", {"probe:21,1,5"}));
  o.env.push_back({"PATH", dir + ":/usr/bin:/bin"});
  const RunResult r = run({kThermowatch, script, "0"}, o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "qqqqq\nthermowatch: script '" + script +
                       "' failed: php ended with status 4; listening goes on\n"
                       "thermowatch: the replayed recording has ended\n");
}

TEST_F(Faults, AnOutputThatFailsBeforeSetupFailsIsNotSaidToListenOn) {
  // No GPIO at all, and standard output full from the first line.
  RunOptions o = withFakePhp({});
  o.env = {{"GPIO_BACKEND", "chardev"}, {"GPIO_CHIP", dir + "/no-such-chip"}};
  o.stdoutTo = "/dev/full";
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "thermowatch: GPIO setup failed: cannot open " + dir +
                       "/no-such-chip: No such file or directory\n"
                       "thermowatch: cannot write to standard output: No space left on device (said once)\n");
}

TEST_F(Faults, APinPastIntsRangeIsReadAsAtoiReadsItWithAWarning) {
  const RunResult r = run({kThermowatch, "s.php", "99999999999"},
                          withFakePhp(replay(generate("one.ook", {"probe:21,1,5"}))));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("temperature = 21 C"), std::string::npos);
  EXPECT_EQ(lines(r.err)[0],
            "thermowatch: warning: pin '99999999999' is out of range; using pin 1215752191");
}

}  // namespace
