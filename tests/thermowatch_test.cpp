// thermowatch end to end: the real binary on replayed recordings, on the
// virtual clock, with a stand-in php on PATH that records its arguments.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

const std::vector<std::string> kStartup = {
    "Demarrage du programme",
    "Pin GPIO configure en entree",
    "Attente d'un signal du transmetteur ...",
};

std::vector<std::string> report(const std::string& script, int temperature, int positive,
                                int code) {
  return {"------------------------------",
          "Donnees detectees",
          "temperature = " + std::to_string(temperature) + " C",
          "positif = " + std::to_string(positive),
          "code sonde = " + std::to_string(code),
          "Execution de la commande PHP...",
          "php " + script + " UPDATE_ENGINE_STATE  " + std::to_string(code) + " " +
              std::to_string(temperature) + " " + std::to_string(positive),
          "fake php ran"};
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Thermowatch : public ReplayTest {
 protected:
  Thermowatch() { writeFile(script, "<?php // stand-in: php here is tests/fake-php\n"); }

  std::string phpLog = dir + "/php.log";
  std::string script = dir + "/engine.php";

  RunResult listen(const std::string& recording, const std::string& scriptArg,
                   const std::string& pin = "0", bool withPhp = true) {
    RunOptions o = replay(recording);
    o.env.push_back({"PATH", withPhp ? fakePhpPath() : dir + "/empty-path"});
    o.env.push_back({"FAKE_PHP_LOG", phpLog});
    return run({kThermowatch, scriptArg, pin}, o);
  }

  // The argument lists php was started with, one per run.
  std::vector<std::vector<std::string>> phpRuns() {
    std::vector<std::vector<std::string>> runs;
    for (const std::string& line : lines(readFile(phpLog))) {
      if (line.rfind("run ", 0) == 0)
        runs.emplace_back();
      else if (!runs.empty())
        runs.back().push_back(line);
    }
    return runs;
  }
};

TEST_F(Thermowatch, ReportsEachGoodFrameHandsItToPhpAndEndsWithTheReplay) {
  const auto rec = generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:0,0,0"});
  const RunResult r = listen(rec, script);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out), concat({kStartup, report(script, 21, 1, 5), report(script, 0, 0, 0)}));
  EXPECT_EQ(r.err, "thermowatch: the replayed recording has ended\n");
  const std::vector<std::vector<std::string>> expected{
      {script, "UPDATE_ENGINE_STATE", "5", "21", "1"},
      {script, "UPDATE_ENGINE_STATE", "0", "0", "0"}};
  EXPECT_EQ(phpRuns(), expected);
}

TEST_F(Thermowatch, LargestValuesAndEveryRecordingSoundAfterSilence) {
  // Leading silence (HIGH, then LOW) longer than the pulse timeout.
  const auto rec = generate("max.ook", {"high:1500000", "low:2500000", "probe:127,0,15"});
  const RunResult r = listen(rec, script);
  EXPECT_EQ(lines(r.out), concat({kStartup, report(script, 127, 0, 15)}));
}

TEST_F(Thermowatch, RejectedFramesPrintWhatFailed) {
  // On the virtual clock a pulse measures one microsecond short.
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::vector<std::string> output;
  };
  const Case cases[] = {
      {"a pulse between the classes", {"raw:2725,1000,1801"}, {"FAIL? = 1800", "Aucune donnee..."}},
      {"a pulse longer than the long class", {"raw:2725,3001"}, {"FAIL? = 3000", "Aucune donnee..."}},
      {"the line held HIGH for over a second inside a frame",
       {"--gap", "0", "raw:2725", "high:1500000", "low:10"},
       {"FAIL? = 0", "Aucune donnee..."}},
      {"a long-long pair", {"raw:2725,1000,2500,1000,2500,1000,2500,2500,2500"}, {"Aucune donnee..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = listen(generate("bad.ook", c.items), script);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out), concat({kStartup, c.output}));
    EXPECT_FALSE(fileExists(phpLog));
  }
}

TEST_F(Thermowatch, PausesThreeSecondsAfterEveryCycleGoodOrBad) {
  // After each first frame, one frame comes while the program pauses (lost)
  // and one after the pause (reported).
  struct Case {
    const char* name;
    std::string first;
    std::vector<std::string> firstOutput;
  };
  const Case cases[] = {
      {"after a failed cycle", "raw:2725,1801", {"FAIL? = 1800", "Aucune donnee..."}},
      {"after a good cycle", "probe:9,1,9", report(script, 9, 1, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frames 2.5 s apart: the second comes during the pause that follows
    // the first, the third after it.
    const auto rec =
        generate("pause.ook", {"--gap", "2500000", c.first, "probe:1,0,1", "probe:2,1,3"});
    const RunResult r = listen(rec, script);
    EXPECT_EQ(lines(r.out), concat({kStartup, c.firstOutput, report(script, 2, 1, 3)}));
  }
}

TEST_F(Thermowatch, ThePauseIsThreeSecondsToTheMicrosecondOnTheVirtualClock) {
  // The first frame's last pulse ends at E; it is reported, and the pause
  // runs from then to E + 3 s (plus the few microseconds of the polls in
  // between). The second frame's lock starts 1 ms before or after that.
  // After the first frame: 300 HIGH, the 10000 gap, HIGH for X, then 300
  // HIGH before the lock, so the lock starts at E + 10600 + X.
  struct Case {
    const char* name;
    std::string high;
    bool heard;
  };
  const Case cases[] = {
      {"lock 1 ms before the pause ends: cut short, not heard", "high:2988400", false},
      {"lock 1 ms after the pause ends: heard", "high:2990400", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = listen(generate("pause.ook", {"probe:9,1,9", c.high, "probe:2,1,3"}), script);
    std::vector<std::string> expected = concat({kStartup, report(script, 9, 1, 9)});
    if (c.heard) expected = concat({expected, report(script, 2, 1, 3)});
    EXPECT_EQ(lines(r.out), expected);
  }
}

// php on the real clock: what the program does while it runs.
TEST_F(Thermowatch, WaitsForPhpToEndAndHearsNothingWhileItRuns) {
  // php takes 5 s. A frame comes 3.5 s after the first, while php runs but
  // after a pause that started at once would have ended; the third comes
  // after php and the pause. Margins of half a second or more everywhere.
  const auto rec = generate("php.ook", {"high:200000", "probe:21,1,5", "high:3500000",
                                        "probe:4,0,4", "high:5500000", "probe:7,1,7"});
  RunOptions o;
  o.env = {{"GPIO_REPLAY", rec},
           {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog},
           {"FAKE_PHP_TAKES", "5"},
           // Timed by the recording's edges: a busy machine cannot spoil a
           // frame, and what came while php ran is still not heard.
           {"GPIO_TIMING", "edge"}};
  auto first = report(script, 21, 1, 5), third = report(script, 7, 1, 7);
  first.insert(first.end() - 1, "fake php ended");  // before "fake php ran"
  third.insert(third.end() - 1, "fake php ended");
  EXPECT_EQ(lines(run({kThermowatch, script, "0"}, o).out), concat({kStartup, first, third}));
}

TEST_F(Thermowatch, EachLineReachesAPipeAsItIsWrittenNotAtExit) {
  // A frame rejected with no "FAIL?" line, then half a minute of silence:
  // no php runs, so only the flush after each line can bring its lines out
  // while thermowatch listens, as a journal or a pipe reads them. They must
  // all be there long before the silence ends (real clock, timed by the
  // recording's edges: a busy machine cannot spoil the frame).
  const std::string rec = generate("one.ook", {"high:100000", "raw:2725,1000,1000", "high:30000000"});
  const std::string fifo = dir + "/out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions o;
  o.env = {{"GPIO_REPLAY", rec}, {"GPIO_TIMING", "edge"}, {"PATH", fakePhpPath()}};
  o.stdoutTo = fifo;
  o.timeoutSeconds = 60;
  std::string seen;
  bool stillRunning = false;
  const std::vector<std::string> expected =
      concat({kStartup, {"Aucune donnee..."}});
  run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    const int fd = open(fifo.c_str(), O_RDONLY);  // meets the program's open
    ASSERT_GE(fd, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines(seen) != expected && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    stillRunning = isAlive(pid);
    kill(-pid, SIGTERM);
    close(fd);
  });
  EXPECT_EQ(lines(seen), expected);
  EXPECT_TRUE(stillRunning) << "the lines came only when the program ended";
}

TEST_F(Thermowatch, TimedByTheRecordingsEdgesItHearsWhatPollingHears) {
  // The demo recording: noise, six frames, one broken. Polling on the
  // virtual clock measures one poll short, so a "FAIL? = " length is one
  // less than the edges give.
  const std::string demo = kExamples + "/probe-demo.ook";
  RunOptions poll = replay(demo), edge = replay(demo);
  for (RunOptions* o : {&poll, &edge}) {
    o->env.push_back({"PATH", fakePhpPath()});
    o->env.push_back({"FAKE_PHP_LOG", phpLog});
  }
  edge.env.push_back({"GPIO_TIMING", "edge"});
  const std::vector<std::string> polled = lines(run({kThermowatch, script, "0"}, poll).out);
  const std::vector<std::string> edged = lines(run({kThermowatch, script, "0"}, edge).out);
  ASSERT_EQ(polled.size(), edged.size());
  int fails = 0, reports = 0;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (polled[i].rfind("FAIL? = ", 0) == 0) {
      ++fails;
      EXPECT_EQ(std::stoi(edged[i].substr(8)), std::stoi(polled[i].substr(8)) + 1);
    } else {
      reports += polled[i] == "Donnees detectees";
      EXPECT_EQ(edged[i], polled[i]);
    }
  }
  EXPECT_EQ(fails, 1);
  EXPECT_EQ(reports, 5);
}

TEST_F(Thermowatch, BuildsAFreshCommandEachCycle) {
  const auto rec = generate("three.ook", {"--gap", "3500000", "probe:100,1,14", "probe:3,0,2",
                                          "probe:3,0,2"});
  const RunResult r = listen(rec, script);
  const auto expected = concat({kStartup, report(script, 100, 1, 14), report(script, 3, 0, 2),
                                report(script, 3, 0, 2)});
  EXPECT_EQ(lines(r.out), expected);
}

TEST_F(Thermowatch, ScriptPathReachesPhpWholeAndNothingElseRuns) {
  const std::string witness = dir + "/ran";
  for (const std::string& path :
       {dir + "/my script; touch " + witness + ".php", dir + "/it's \"quoted\" $(touch " +
                                                           witness + ") `touch " + witness + "`"}) {
    SCOPED_TRACE(path);
    std::remove(phpLog.c_str());
    // The path holds slashes of its own: its folders are made first.
    ASSERT_EQ(run({"mkdir", "-p", path.substr(0, path.rfind('/'))}).status, 0);
    writeFile(path, "<?php\n");
    const RunResult r = listen(generate("one.ook", {"probe:21,1,5"}), path);
    EXPECT_EQ(lines(r.out), concat({kStartup, report(path, 21, 1, 5)}));
    EXPECT_EQ(phpRuns(), (std::vector<std::vector<std::string>>{
                             {path, "UPDATE_ENGINE_STATE", "5", "21", "1"}}));
    EXPECT_FALSE(fileExists(witness));
    EXPECT_FALSE(fileExists(witness + ".php"));
  }
}

TEST_F(Thermowatch, WithoutPhpSaysWhyAndKeepsListening) {
  const auto rec = generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4"});
  const RunResult r = listen(rec, script, "0", /*withPhp=*/false);
  EXPECT_EQ(r.status, 3);  // no php ever ran: said at a replay's end
  auto first = report(script, 21, 1, 5), second = report(script, 4, 0, 4);
  first.pop_back();  // no "fake php ran"
  second.pop_back();
  EXPECT_EQ(lines(r.out), concat({kStartup, first, second}));
  // Said at once, then at most once a minute: the second, within the
  // minute, is counted at the stop.
  EXPECT_EQ(r.err,
            "thermowatch: cannot run 'php': No such file or directory\n"
            "thermowatch: cannot run 'php': No such file or directory (1 failed start since the last such line)\n"
            "thermowatch: the replayed recording has ended\n");
}

TEST_F(Thermowatch, PhpThatCannotBeStartedIsSaidAtMostOnceAMinuteWithItsCount) {
  // Three readings in the first minute, a minute of silence (virtual
  // clock), two more: the first line at once, the second a minute later with
  // the count since, the last counted at the stop.
  const auto rec = generate("five.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4", "probe:7,1,7",
                                         "high:61000000", "probe:8,1,8", "probe:9,1,9"});
  const std::string notExecutable = dir + "/not-executable";
  ASSERT_EQ(mkdir(notExecutable.c_str(), 0755), 0);
  writeFile(notExecutable + "/php", "#!/bin/sh\necho never\n");
  chmod((notExecutable + "/php").c_str(), 0644);
  struct Case {
    const char* name;
    std::string path, reason;
  };
  const Case cases[] = {
      {"no php on PATH", dir + "/empty-path", "No such file or directory"},
      {"a php that is not executable", notExecutable, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o = replay(rec);
    o.env.push_back({"PATH", c.path});
    const RunResult r = run({kThermowatch, script, "0"}, o);
    EXPECT_EQ(r.status, 3);  // php never started
    const std::string said = "thermowatch: cannot run 'php': " + c.reason;
    EXPECT_EQ(r.err, said + "\n" + said + " (3 failed starts since the last such line)\n" + said +
                         " (1 failed start since the last such line)\n" +
                         "thermowatch: the replayed recording has ended\n");
    EXPECT_EQ(r.out.find("never"), std::string::npos);
  }
}

TEST_F(Thermowatch, AScriptThatIsNoReadableFileIsRefusedAtStart) {
  // A mistyped path would have php fail at every reading and store none.
  const std::string folder = dir + "/scripts";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    std::string script, err;
  };
  const Case cases[] = {
      {dir + "/engine_stat.php",
       "thermowatch: script '" + dir + "/engine_stat.php' cannot be read: No such file or directory\n"},
      {"no-such-folder/engine.php",
       "thermowatch: script 'no-such-folder/engine.php' cannot be read: No such file or directory\n"},
      {script + "/x.php", "thermowatch: script '" + script + "/x.php' cannot be read: Not a directory\n"},
      {folder, "thermowatch: script '" + folder + "' is a folder: give the path of the PHP script\n"},
      // A settings file's CR, shown escaped.
      {dir + "/engine.php\r",
       "thermowatch: script '" + dir + "/engine.php\\x0d' cannot be read: No such file or directory\n"},
  };
  const auto rec = generate("one.ook", {"probe:21,1,5"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const RunResult r = listen(rec, c.script);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fileExists(phpLog));
  }
  // A file it may not read, where the test is not root (root reads all).
  if (geteuid() != 0) {
    const std::string locked = dir + "/locked.php";
    writeFile(locked, "<?php\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const RunResult r = listen(rec, locked);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "thermowatch: script '" + locked + "' cannot be read: Permission denied\n");
  }
}

TEST_F(Thermowatch, PhpsFailuresAreSaidAtMostOnceAMinuteWithTheirCount) {
  // Three failed runs in the first minute, then a minute of silence (on
  // the virtual clock), then two more: the first of each minute is said,
  // the second line with the count of those since the first.
  const auto rec = generate("fails.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4", "probe:7,1,7",
                                          "high:61000000", "probe:8,1,8", "probe:9,1,9"});
  RunOptions o = replay(rec);
  o.env.push_back({"PATH", fakePhpPath()});
  o.env.push_back({"FAKE_PHP_LOG", phpLog});
  o.env.push_back({"FAKE_PHP_EXIT", "255"});
  const RunResult r = run({kThermowatch, script, "0"}, o);
  EXPECT_EQ(r.status, 3);  // every run failed
  EXPECT_EQ(phpRuns().size(), 5u);
  const std::string said = "thermowatch: script '" + script + "' failed: php ended with status 255; listening goes on";
  // The last, within the second minute, is counted at the stop.
  EXPECT_EQ(r.err, said + "\n" + said + " (3 failed runs since the last such line)\n" + "thermowatch: script '" +
                       script + "' failed: php ended with status 255 (1 failed run since the last such line)\n" +
                       "thermowatch: the replayed recording has ended\n");
}

TEST_F(Thermowatch, PinThatIsNotADecimalNumberWarnsAndUsesWhatAtoiGives) {
  const auto rec = generate("one.ook", {"probe:21,1,5"});
  for (const char* pin : {"abc", "7x", " 3"}) {
    SCOPED_TRACE(pin);
    std::remove(phpLog.c_str());
    const RunResult r = listen(rec, script, pin);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.out), concat({kStartup, report(script, 21, 1, 5)}));
    EXPECT_EQ(lines(r.err)[0], "thermowatch: warning: pin '" + std::string(pin) +
                                   "' is not a decimal number; using pin " +
                                   std::to_string(std::atoi(pin)));
  }
}

// The service passes its settings file's THERMOWATCH_PIN as the pin: there
// a value that is not a number (another numbering, a CR of a file saved on
// Windows) is refused, not read as pin 0; a number passes, and the command
// line alone keeps atoi's reading with its warning.
TEST_F(Thermowatch, AServicePinThatIsNotANumberIsASettingsError) {
  const auto rec = generate("one.ook", {"probe:21,1,5"});
  struct Case {
    std::string setting, argument;
    int status;
    std::string err;  // the first line of standard error
  };
  const Case cases[] = {
      {"BCM27", "BCM27", 2,
       "thermowatch: THERMOWATCH_PIN: 'BCM27' is not a pin number: give the wiringPi pin in decimal (BCM 27 is "
       "wiringPi pin 2)"},
      {"GPIO17", "GPIO17", 2,
       "thermowatch: THERMOWATCH_PIN: 'GPIO17' is not a pin number: give the wiringPi pin in decimal (BCM 17 is "
       "wiringPi pin 0)"},
      {"0\r", "0\r", 2, "thermowatch: THERMOWATCH_PIN: '0\\x0d' is not a pin number: give the wiringPi pin in decimal"},
      {"gpio 17", "gpio 17", 2,
       "thermowatch: THERMOWATCH_PIN: 'gpio 17' is not a pin number: give the wiringPi pin in decimal (BCM 17 is "
       "wiringPi pin 0)"},
      // Signs and blanks are no BCM name: no BCM hint.
      {" 0", " 0", 2, "thermowatch: THERMOWATCH_PIN: ' 0' is not a pin number: give the wiringPi pin in decimal"},
      {"+0", "+0", 2, "thermowatch: THERMOWATCH_PIN: '+0' is not a pin number: give the wiringPi pin in decimal"},
      {"-1", "-1", 2, "thermowatch: THERMOWATCH_PIN: '-1' is not a pin number: give the wiringPi pin in decimal"},
      {"X27", "X27", 2, "thermowatch: THERMOWATCH_PIN: 'X27' is not a pin number: give the wiringPi pin in decimal"},
      {"", "", 2, "thermowatch: THERMOWATCH_PIN: '' is not a pin number: give the wiringPi pin in decimal"},
      {"0", "0", 0, "thermowatch: the replayed recording has ended"},
      // By hand, another pin than the setting's: the command line's own.
      {"BCM27", "x", 0, "thermowatch: warning: pin 'x' is not a decimal number; using pin 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    RunOptions o = replay(rec);
    o.env.push_back({"PATH", fakePhpPath()});
    o.env.push_back({"FAKE_PHP_LOG", phpLog});
    o.env.push_back({"THERMOWATCH_PIN", c.setting});
    const RunResult r = run({kThermowatch, script, c.argument}, o);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_FALSE(lines(r.err).empty());
    EXPECT_EQ(lines(r.err)[0], c.err);
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(Thermowatch, CommandLineMistakesGiveUsageAndStatusTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"script.php"}, {"script.php", "0", "extra"}}) {
    std::vector<std::string> argv{kThermowatch};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: thermowatch SCRIPT PIN (try 'thermowatch --help')\n");
  }
}

TEST_F(Thermowatch, HelpGoesToStandardOutput) {
  for (const char* flag : {"-h", "--help"}) {
    const RunResult r = run({kThermowatch, flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: thermowatch SCRIPT PIN\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("GPIO_REPLAY=FILE"), std::string::npos);
    EXPECT_NE(r.out.find("255  GPIO setup failed"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Thermowatch, UnusableReplayIsAnErrorBeforeListening) {
  const std::string bad = dir + "/bad.ook";
  writeFile(bad, ";pulse data\n300 2725\n300 1000\n300 -1000\n");
  struct Case {
    std::string file, clock, error;
  };
  const Case cases[] = {
      {bad, "virtual",
       "thermowatch: GPIO_REPLAY: " + bad +
           ":4: expected two whole numbers of microseconds, \"MARK SPACE\"\n"},
      {dir + "/missing.ook", "virtual",
       "thermowatch: GPIO_REPLAY: cannot open '" + dir + "/missing.ook': No such file or directory\n"},
      {generate("ok.ook", {"probe:1,1,1"}), "fast",
       "thermowatch: GPIO_REPLAY_CLOCK: 'fast' is neither 'real' nor 'virtual'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunOptions o;
    o.env = {{"GPIO_REPLAY", c.file}, {"GPIO_REPLAY_CLOCK", c.clock}};
    const RunResult r = run({kThermowatch, script, "0"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Demarrage du programme\n");
    EXPECT_EQ(r.err, c.error);
  }
}

// A service manager's notification socket, as systemd makes one: what the
// receiver sends to it, with the time each datagram came.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  }
  ~NotifySocket() { close(fd_); }
  // Reads for `seconds`, or until `enough` datagrams have come.
  void listen(double seconds, std::size_t enough = SIZE_MAX) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (auto now = start; now < until && messages.size() < enough; now = std::chrono::steady_clock::now()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char text[256];
      const ssize_t n = recv(fd_, text, sizeof text, 0);
      if (n <= 0) continue;
      messages.push_back({std::string(text, static_cast<std::size_t>(n)),
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
    }
  }
  struct Message {
    std::string text;
    double at;  // s
  };
  std::vector<Message> messages;

 private:
  std::string path_;
  int fd_ = -1;
};

TEST_F(Thermowatch, SaysItIsReadyAndStaysAliveForTheWatchdogAlsoWhileTheScriptRuns) {
  const std::string sock = dir + "/notify";
  NotifySocket manager(sock);
  RunOptions o;
  // A watchdog of 2.5 s, fed at least every 1.25 s: through silence, a
  // script that takes 4 s, the pause and silence again. The replay runs on
  // the real clock, as a service's line does; its edges are timed from the
  // recording (GPIO_TIMING=edge), so a busy machine that descheduled
  // thermowatch mid-pulse cannot stretch a pulse and lose the frame.
  o.env = {{"GPIO_REPLAY", generate("w.ook", {"high:300000", "probe:21,1,5", "high:20000000"})},
           {"GPIO_TIMING", "edge"},
           {"NOTIFY_SOCKET", sock},
           {"WATCHDOG_USEC", "2500000"},
           {"PATH", fakePhpPath()},
           {"FAKE_PHP_TAKES", "4"}};
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    manager.listen(9);
    kill(pid, SIGTERM);
  });
  EXPECT_NE(r.out.find("fake php ended"), std::string::npos) << r.out;
  ASSERT_FALSE(manager.messages.empty());
  EXPECT_EQ(manager.messages[0].text, "READY=1");
  double last = manager.messages[0].at;
  std::size_t feeds = 0;
  for (std::size_t i = 1; i < manager.messages.size(); ++i) {
    EXPECT_EQ(manager.messages[i].text, "WATCHDOG=1");
    EXPECT_LT(manager.messages[i].at - last, 2.5) << "a gap at " << last << " s";
    last = manager.messages[i].at;
    ++feeds;
  }
  EXPECT_GT(last, 7.5);
  EXPECT_GE(feeds, 6u);

  // WATCHDOG_PID names the process the watchdog is meant for: another
  // process's is not fed, READY still goes; thermowatch's own is fed.
  // Another's is listened to past two halves of the watchdog.
  struct Case {
    const char* whose;
    bool fed;
  };
  for (const Case& c : {Case{"another process's", false}, Case{"its own", true}}) {
    SCOPED_TRACE(c.whose);
    NotifySocket other(dir + "/notify-" + (c.fed ? "own" : "other"));
    RunOptions p = o;
    p.env.push_back({"NOTIFY_SOCKET", dir + "/notify-" + (c.fed ? "own" : "other")});
    if (c.fed) {
      // The shell's pid is the one thermowatch runs as once it has exec'd.
      p.wrapper = {"sh", "-c", "WATCHDOG_PID=$$ exec \"$0\" \"$@\""};
    } else {
      p.env.push_back({"WATCHDOG_PID", "1"});
    }
    run({kThermowatch, "s.php", "0"}, p, [&](int pid) {
      if (c.fed) {
        other.listen(20, 2);
      } else {
        other.listen(3.5);
      }
      kill(pid, SIGTERM);
    });
    ASSERT_EQ(other.messages.size(), c.fed ? 2u : 1u);
    EXPECT_EQ(other.messages[0].text, "READY=1");
    if (c.fed) {
      EXPECT_EQ(other.messages[1].text, "WATCHDOG=1");
    }
  }

  // A GPIO setup that fails is no service up: no READY=1.
  NotifySocket failed(dir + "/notify-failed");
  RunOptions f = o;
  f.env = {{"NOTIFY_SOCKET", dir + "/notify-failed"}, {"WATCHDOG_USEC", "2500000"}, {"PATH", fakePhpPath()},
           {"GPIO_BACKEND", "chardev"}, {"GPIO_CHIP", dir + "/no-such-chip"}};
  f.unset = {"GPIO_REPLAY"};
  const RunResult setup = run({kThermowatch, "s.php", "0"}, f);
  EXPECT_EQ(setup.status, 255) << setup.err;
  failed.listen(0.2);  // what it sent is already there to read
  EXPECT_TRUE(failed.messages.empty()) << failed.messages[0].text;
}

TEST_F(Thermowatch, TheWatchdogIsFedWhileTheScriptRunsWhateverItsTimeLimit) {
  // A script of 4 s against a watchdog of 2.5 s, with no time limit and
  // with one well past the script's time: fed at least every 1.25 s.
  for (const char* limit : {"0", "30"}) {
    SCOPED_TRACE(std::string("THERMOWATCH_SCRIPT_TIMEOUT=") + limit);
    const std::string sock = dir + "/notify-" + limit;
    NotifySocket manager(sock);
    RunOptions o;
    o.env = {{"GPIO_REPLAY", generate("w.ook", {"high:300000", "probe:21,1,5", "high:20000000"})},
             {"GPIO_TIMING", "edge"},
             {"NOTIFY_SOCKET", sock},
             {"WATCHDOG_USEC", "2500000"},
             {"THERMOWATCH_SCRIPT_TIMEOUT", limit},
             {"PATH", fakePhpPath()},
             {"FAKE_PHP_TAKES", "4"}};
    const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
      manager.listen(6.5);
      kill(pid, SIGTERM);
    });
    EXPECT_NE(r.out.find("fake php ended"), std::string::npos) << r.out;
    ASSERT_FALSE(manager.messages.empty());
    EXPECT_EQ(manager.messages[0].text, "READY=1");
    double last = manager.messages[0].at;
    for (std::size_t i = 1; i < manager.messages.size(); ++i) {
      EXPECT_EQ(manager.messages[i].text, "WATCHDOG=1");
      EXPECT_LT(manager.messages[i].at - last, 2.5) << "a gap at " << last << " s";
      last = manager.messages[i].at;
    }
    EXPECT_GT(last, 5.0);  // fed through the whole run of the script
  }
}

TEST_F(Thermowatch, TheWatchdogIsFedWhileTheReaderOfItsOutputStalls) {
  // Standard output a pipe no one reads; each script prints 70 KB, more
  // than the pipe holds. Two readings 4.5 s apart on the real clock: both
  // reach php, and the watchdog (2.5 s) is fed all along, through the
  // stall, not only until the pipe filled.
  const std::string sock = dir + "/notify";
  NotifySocket manager(sock);
  StalledReader reader(dir + "/stalled");
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("w.ook", {"high:300000", "probe:21,1,5", "high:4500000", "probe:4,0,4",
                                              "high:20000000"})},
           {"GPIO_TIMING", "edge"},
           {"NOTIFY_SOCKET", sock},
           {"WATCHDOG_USEC", "2500000"},
           {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog},
           {"FAKE_PHP_SPEW", "700"}};
  o.stdoutTo = dir + "/stalled";
  run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    manager.listen(11);
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(phpRuns().size(), 2u);
  ASSERT_FALSE(manager.messages.empty());
  EXPECT_EQ(manager.messages[0].text, "READY=1");
  double last = manager.messages[0].at;
  for (std::size_t i = 1; i < manager.messages.size(); ++i) {
    EXPECT_EQ(manager.messages[i].text, "WATCHDOG=1");
    EXPECT_LT(manager.messages[i].at - last, 2.5) << "a gap at " << last << " s";
    last = manager.messages[i].at;
  }
  EXPECT_GT(last, 9.0) << "not fed after the output stalled";
}

TEST_F(Thermowatch, TheWatchdogIsFedAtLeastEveryHalfOfItsIntervalJustOverTwoSeconds) {
  // Waits of up to a second between calls once fed at half the interval
  // only: 2.0 s between feeds against a limit of 2.1 s. Fed at least every
  // half now, through listening, a script of 2 s and the pause; the bound
  // allows half a second's lateness on a busy machine.
  struct Case {
    const char* usec;
    double bound;  // s
  };
  for (const Case& c : {Case{"2100000", 1.6}, Case{"2900000", 1.9}}) {
    SCOPED_TRACE(std::string("WATCHDOG_USEC=") + c.usec);
    const std::string sock = dir + "/notify-" + c.usec;
    NotifySocket manager(sock);
    RunOptions o;
    o.env = {{"GPIO_REPLAY", generate("w.ook", {"high:300000", "probe:21,1,5", "high:20000000"})},
             {"GPIO_TIMING", "edge"},
             {"NOTIFY_SOCKET", sock},
             {"WATCHDOG_USEC", c.usec},
             {"PATH", fakePhpPath()},
             {"FAKE_PHP_TAKES", "2"}};
    const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
      manager.listen(8);
      kill(pid, SIGTERM);
    });
    EXPECT_NE(r.out.find("fake php ended"), std::string::npos) << r.out;
    ASSERT_FALSE(manager.messages.empty());
    EXPECT_EQ(manager.messages[0].text, "READY=1");
    double last = manager.messages[0].at;
    for (std::size_t i = 1; i < manager.messages.size(); ++i) {
      EXPECT_EQ(manager.messages[i].text, "WATCHDOG=1");
      EXPECT_LT(manager.messages[i].at - last, c.bound) << "a gap at " << last << " s";
      last = manager.messages[i].at;
    }
    EXPECT_GT(last, 6.5);  // fed all along
  }
}

}  // namespace

namespace {

using namespace testing_support;

// thermowatch's own peak of resident memory (not its children's), in kB, at
// each run of php: the stand-in reads it from /proc.
std::vector<long> peaksAtEachRun(const std::string& phpLog) {
  std::vector<long> peaks;
  for (const std::string& l : lines(readFile(phpLog))) {
    if (l.rfind("parent ", 0) != 0) continue;
    long rss = 0, fds = 0, peak = 0;
    if (std::sscanf(l.c_str(), "parent %ld %ld %ld", &rss, &fds, &peak) == 3) peaks.push_back(peak);
  }
  return peaks;
}

}  // namespace

// Readings one after another, on noise, for over an hour of the replay's
// clock: what thermowatch holds does not grow with them.
TEST_F(Thermowatch, ItsPeakMemoryDoesNotGrowWithTheReadings) {
  std::vector<std::string> args = {"--noise", "20", "--jitter", "40", "--gap", "3500000"};
  for (unsigned i = 0; i < 1200; ++i)
    args.push_back("probe:" + std::to_string(i % 128) + "," + std::to_string(i / 128 % 2) + "," +
                   std::to_string(i % 16));
  const std::string rec = generate("many.ook", args);
  RunOptions o = replay(rec);
  o.env.push_back({"PATH", fakePhpPath()});
  o.env.push_back({"FAKE_PHP_LOG", phpLog});
  o.env.push_back({"FAKE_PHP_PARENT", "1"});
  // Under AddressSanitizer: no quarantine of freed memory, so that memory is
  // reused as without it and any growth is the program's.
  o.env.push_back({"ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
  o.timeoutSeconds = 300;
  const RunResult r = run({kThermowatch, script, "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<long> peaks = peaksAtEachRun(phpLog);
  // Every reading heard and handed on.
  ASSERT_GE(peaks.size(), 1150u);
  // A few pages of slack: 100 bytes kept a reading would be over 100 kB.
  EXPECT_LE(peaks.back(), peaks[99] + 64) << "peak at run 100 " << peaks[99] << " kB, at run " << peaks.size()
                                          << " " << peaks.back() << " kB";
}
