// The character-device backend end to end, on a stand-in chip preloaded
// into the programs (this machine has no GPIO): what they ask the kernel
// for, and what they do with the answers.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/recording_file.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

class Chardev : public ReplayTest {
 protected:
  std::string log = dir + "/chip.log";

  RunOptions chip(std::vector<std::pair<std::string, std::string>> extra = {}) {
    RunOptions o;
    o.unset = {"GPIO_REPLAY", "GPIO_BACKEND", "GPIO_TIMING"};
    o.env = {{"LD_PRELOAD", FAKE_GPIOCHIP_LIB},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"},
             {"GPIO_CHIP", "/fake/gpiochip0"},
             {"FAKE_GPIOCHIP_LOG", log}};
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    o.timeoutSeconds = 30;
    return o;
  }

  // The edge events of a pulsegen recording for the stand-in chip, the
  // line HIGH before them (FAKE_GPIOCHIP_LEVEL=1), starting `startUs` after
  // the line request.
  std::string events(const std::string& name, const std::vector<std::string>& items,
                     unsigned long long startUs) {
    std::string text;
    unsigned long long t = startUs;
    int level = 1;
    for (const std::string& line : lines(readFile(generate(name + ".ook", items)))) {
      if (line.empty() || line[0] == ';') continue;
      const unsigned long long mark = std::stoull(line), space = std::stoull(line.substr(line.find(' ')));
      if (mark > 0 && level == 0) text += std::to_string(t) + " rising\n";
      if (mark > 0) level = 1;
      t += mark;
      if (space > 0 && level == 1) text += std::to_string(t) + " falling\n";
      if (space > 0) level = 0;
      t += space;
    }
    if (level == 0) text += std::to_string(t) + " rising\n";
    const std::string path = dir + "/" + name + ".events";
    writeFile(path, text);
    return path;
  }
};

const std::string kEdgeRequest = "flags=input,edge-rising,edge-falling buffer=1024 attrs=0";
const std::string kPollRequest = "flags=input buffer=0 attrs=0";

TEST_F(Chardev, CodecatchRequestsTheHeaderLineAsAPlainInputAndReadsItOncePerSample) {
  // Timed by polling, the line reads LOW: the presence probe's 50 samples,
  // then "Wrong GPIO".
  struct Case {
    std::string pin;
    unsigned offset;
  };
  // The pin is read as atoi reads it: "010" is 10, "0x10" is 0.
  for (const Case& c : {Case{"0", 17}, Case{"2", 27}, Case{"7", 4}, Case{"30", 0}, Case{"29", 21},
                        Case{"010", 8}, Case{"+5", 24}, Case{"0x10", 17}, Case{"7abc", 4}}) {
    SCOPED_TRACE(c.pin);
    std::remove(log.c_str());
    const RunResult r = run({kCodecatch, c.pin}, chip({{"GPIO_TIMING", "poll"}}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Wrong GPIO\n");
    EXPECT_EQ(readFile(log), "request offset=" + std::to_string(c.offset) + " " + kPollRequest +
                                 " consumer=codecatch lines=1\nreads 50\n");
  }
}

TEST_F(Chardev, EdgeTimingAsksForBothEdgesAndTheLargestBufferAndReadsTheLevelOnce) {
  // The default where the kernel grants it. The level is read once at the
  // request, since no event tells it, then once per probe sample.
  for (const std::vector<std::pair<std::string, std::string>>& timing :
       {std::vector<std::pair<std::string, std::string>>{},
        std::vector<std::pair<std::string, std::string>>{{"GPIO_TIMING", "edge"}}}) {
    SCOPED_TRACE(timing.empty() ? "default" : "GPIO_TIMING=edge");
    std::remove(log.c_str());
    const RunResult r = run({kCodecatch, "0"}, chip(timing));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Wrong GPIO\n");
    EXPECT_EQ(withoutSchedulerLine(r.err), "");
    EXPECT_EQ(readFile(log), "request offset=17 " + kEdgeRequest + " consumer=codecatch lines=1\nreads 51\n");
  }
}

TEST_F(Chardev, WithoutEdgeDetectionItPollsAndSaysWhyUnlessEdgesWereAskedFor) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string err, log;
  };
  const std::string request = "request offset=17 ";
  const Case cases[] = {
      {"a line without interrupts", {{"FAKE_GPIOCHIP_NO_EDGES", "1"}}, 1,
       "codecatch: the kernel grants no edge detection on line 17 (Invalid argument): timing "
       "pulses by polling\n",
       request + kEdgeRequest + " consumer=codecatch lines=1\n" + request + kPollRequest +
           " consumer=codecatch lines=1\nreads 50\n"},
      {"a kernel before the v2 interface", {{"FAKE_GPIOCHIP_NO_V2", "1"}}, 1,
       "codecatch: the kernel grants no edge detection on line 17 (Inappropriate ioctl for device): "
       "timing pulses by polling\n",
       request + kEdgeRequest + " consumer=codecatch lines=1\n" + request + kPollRequest +
           " consumer=codecatch lines=1\nrequest-v1 offset=17 consumer=codecatch\nreads 50\n"},
      {"edges asked for and refused", {{"FAKE_GPIOCHIP_NO_EDGES", "1"}, {"GPIO_TIMING", "edge"}}, 255,
       "codecatch: GPIO setup failed: GPIO_TIMING=edge: the kernel grants no edge detection on line "
       "17 (Invalid argument)\n",
       request + kEdgeRequest + " consumer=codecatch lines=1\n" + request + kPollRequest +
           " consumer=codecatch lines=1\nreads 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(log.c_str());
    const RunResult r = run({kCodecatch, "0"}, chip(c.env));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.status == 1 ? "Wrong GPIO\n" : "");
    EXPECT_EQ(withoutSchedulerLine(r.err), c.err);
    EXPECT_EQ(readFile(log), c.log);
  }
}

TEST_F(Chardev, ReceiversDecodeFromTheKernelsTimestampsAndStopWhenTheChipGoesAway) {
  // codecatch: the frame a second in, after the presence probe.
  const RunResult k = run({kCodecatch, "0"},
                          chip({{"FAKE_GPIOCHIP_LEVEL", "1"},
                                {"FAKE_GPIOCHIP_EVENTS", events("code", {"remote:12345678"}, 1000000)}}));
  EXPECT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(k.out, "12345678\n");

  // thermowatch: a frame, then the chip hangs up; it says so and stops
  // with the setup-failure status instead of waiting on a dead line.
  RunOptions o = chip({{"FAKE_GPIOCHIP_LEVEL", "1"},
                       {"FAKE_GPIOCHIP_EVENTS", events("probe", {"probe:21,1,5"}, 200000)}});
  o.env.push_back({"PATH", fakePhpPath()});
  const RunResult t = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(t.status, 255);
  EXPECT_NE(t.out.find("php s.php UPDATE_ENGINE_STATE  5 21 1\n"), std::string::npos) << t.out;
  EXPECT_EQ(t.err, "thermowatch: GPIO line 17 of /fake/gpiochip0 lost: the chip went away\n");
}

TEST_F(Chardev, AChipTakenAwayEndsEachProgramWithItsReasonInEitherTiming) {
  // The line HIGH, no frame; the chip goes away 300 ms after the request,
  // while each program listens (codecatch in its presence probe).
  const std::string lost = "GPIO line 17 of /fake/gpiochip0 lost: the chip went away";
  const std::string recording = dir + "/lost.ook";
  struct Case {
    std::vector<std::string> argv;
    std::string err;
  };
  const Case cases[] = {
      {{kThermowatch, "s.php", "0"}, "thermowatch: " + lost + "\n"},
      {{kCodecatch, "0"}, "codecatch: " + lost + "\n"},
      {{kPulsecap, "0", "-o", recording}, "pulsecap: " + lost + "\n"},
  };
  for (const std::string timing : {"poll", "edge"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.argv[0] + " " + timing);
      std::remove(recording.c_str());
      RunOptions o = chip({{"FAKE_GPIOCHIP_LEVEL", "1"}, {"FAKE_GPIOCHIP_GONE_AFTER", "300000"},
                           {"GPIO_TIMING", timing}});
      o.env.push_back({"PATH", fakePhpPath()});
      o.timeoutSeconds = 10;
      const RunResult r = run(c.argv, o);
      EXPECT_FALSE(r.timedOut) << "still listening to a line that is gone";
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(withoutSchedulingNotes(r.err), c.err);
      if (c.argv[0] == kPulsecap) {
        // What was heard is kept, the file whole, ending with the HIGH it saw.
        const std::vector<std::string> file = lines(readFile(recording));
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.back(), ";end");
        std::vector<recording::PulsePair> pulses;
        std::string error;
        ASSERT_TRUE(recording::readPulseFile(recording, pulses, error)) << error;
        ASSERT_EQ(pulses.size(), 1u);
        EXPECT_EQ(pulses[0].space, 0u);
        EXPECT_GE(pulses[0].mark, 200000u);
      }
    }
  }
}

TEST_F(Chardev, EdgesDrainedBeforeAnAttemptAreNoLossToTheFrameAfterThem) {
  // Three short pulses while codecatch takes its presence probe, held by
  // the kernel until its attempt starts and forgets them; then the frame.
  // The attempt must take their sequence numbers along, or the frame's
  // first edge looks like a loss and the frame is missed. The frame comes
  // three seconds after the line request, past a probe of half a second
  // that a busy machine has stretched.
  const RunResult r = run({kCodecatch, "0"},
                          chip({{"FAKE_GPIOCHIP_LEVEL", "1"},
                                {"FAKE_GPIOCHIP_EVENTS",
                                 events("held", {"raw:100,100,100", "high:2900000", "remote:12345678"}, 100000)}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "12345678\n");
  EXPECT_EQ(withoutSchedulerLine(r.err), "");
}

TEST_F(Chardev, ABurstOfEdgesIsReadInBatchesNotAWakeupAnEdge) {
  // 200 edges 100 us apart, after codecatch's presence probe: 20 ms of the
  // worst noise. Read in batches a millisecond apart, that is a few dozen
  // reads however slow the machine (a slower one batches more); woken for
  // each edge it would be hundreds.
  std::string text;
  for (int k = 0; k < 200; ++k)
    text += std::to_string(700000 + 100 * k) + (k % 2 ? " rising\n" : " falling\n");
  const std::string script = dir + "/burst.events";
  writeFile(script, text);
  const RunResult r = run({kCodecatch, "0"}, chip({{"FAKE_GPIOCHIP_LEVEL", "1"},
                                                  {"FAKE_GPIOCHIP_EVENTS", script},
                                                  {"FAKE_GPIOCHIP_EVENT_READS", "1"}}));
  EXPECT_EQ(r.status, 255);  // the line hangs up after its last event
  const std::string logged = readFile(log);
  const std::size_t at = logged.find("event-reads ");
  ASSERT_NE(at, std::string::npos) << logged;
  const unsigned long reads = std::stoul(logged.substr(at + 12));
  EXPECT_GE(reads, 2u);
  EXPECT_LE(reads, 100u) << "woken for almost every edge";
}

TEST_F(Chardev, ALostEdgeFailsThePulseItSpansAndIsSaidOnce) {
  // Pulse 5 of a probe frame (its fifth data pulse) goes missing: either the
  // kernel dropped events (a gap in the line's sequence numbers) or it
  // merged two edges into one event (two of one type in a row).
  std::vector<std::string> frame;
  for (const std::string& line : lines(readFile(events("probe", {"probe:21,1,5"}, 200000))))
    frame.push_back(line);
  // Events: 0 falling (lock), 1 rising, then two a data pulse; pulse 5's
  // falling edge is event 2 + 2 * 4.
  const std::size_t fall5 = 2 + 2 * 4;
  struct Case {
    const char* name;
    std::string script;
  };
  std::string gap, merged;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const std::string seqno = " " + std::to_string(i + 1);
    if (i != fall5 && i != fall5 + 1) gap += frame[i] + seqno + "\n";  // 2 events lost
    if (i != fall5) merged += frame[i] + seqno + "\n";                  // rising, rising
  }
  const Case cases[] = {{"events dropped", gap}, {"edges merged", merged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = dir + "/lost.events";
    writeFile(script, c.script);
    RunOptions o = chip({{"FAKE_GPIOCHIP_LEVEL", "1"}, {"FAKE_GPIOCHIP_EVENTS", script}});
    o.env.push_back({"PATH", fakePhpPath()});
    const RunResult t = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_NE(t.out.find("FAIL? = 0\nAucune donnee...\n"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("Donnees detectees"), std::string::npos);
    const std::string lost = std::string(c.name) == "events dropped" ? "2 edges" : "1 edge";
    EXPECT_EQ(lines(t.err).front(),
              "thermowatch: " + lost + " lost on the line (they came faster than they could be "
              "read); the pulses around " + (lost == "1 edge" ? "it" : "them") + " fit no class");
  }
}

TEST_F(Chardev, PulsecapMarksLostEdgesAndItsReplaysFailThosePulsesAsTheReceiversDid) {
  // The same probe frame with two edges lost, recorded by pulsecap: without
  // the mark its replay would hand on a merged pulse that never was. Events:
  // 0 falling (lock), 1 rising, then two a data pulse, falling first.
  struct Case {
    const char* name;
    std::size_t first;  // the first of the two events lost
    const char* mark;
  };
  const Case cases[] = {
      // Pulse 5 (falling 10, rising 11): the LOW that went missing lay in
      // a HIGH, which the mark names.
      {"a LOW lost inside a HIGH", 10, ";lost mark\n;ook"},
      // The HIGH between pulses 5 and 6 (rising 11, falling 12): the two
      // LOWs and the HIGH read as one LOW.
      {"a HIGH lost inside a LOW", 11, ";lost space\n;ook"},
  };
  const std::vector<std::string> frame = lines(readFile(events("probe", {"probe:21,1,5"}, 200000)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string gap;
    for (std::size_t i = 0; i < frame.size(); ++i)
      if (i != c.first && i != c.first + 1) gap += frame[i] + " " + std::to_string(i + 1) + "\n";
    const std::string script = dir + "/lost.events", recorded = dir + "/lost.ook";
    writeFile(script, gap);
    // The stand-in chip goes away after its last event.
    const RunResult r = run({kPulsecap, "0", "-o", recorded},
                            chip({{"FAKE_GPIOCHIP_LEVEL", "1"}, {"FAKE_GPIOCHIP_EVENTS", script}}));
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(lines(withoutSchedulingNotes(r.err)).front(),
              "pulsecap: 2 edges were lost (they came faster than they could be read); the recording marks the 1 "
              "line that holds them (\";lost\"), and a replay fails those pulses as the receivers did");
    const std::string text = readFile(recorded);
    EXPECT_NE(text.find(c.mark), std::string::npos) << text;
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
    int marked = 0;
    for (const recording::PulsePair& p : pulses) marked += p.lost != 0;
    EXPECT_EQ(marked, 1);

    // Replayed by edges and by level, the frame fails, as it did live.
    for (const char* timing : {"edge", "poll"}) {
      SCOPED_TRACE(timing);
      RunOptions o = replay(recorded);
      o.env.push_back({"GPIO_TIMING", timing});
      o.env.push_back({"PATH", fakePhpPath()});
      const RunResult t = run({kThermowatch, "s.php", "0"}, o);
      EXPECT_EQ(t.out.find("Donnees detectees"), std::string::npos) << t.out;
    }
    const RunResult a = run({kPulsecap, "--analyze", recorded});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("  1 line marked lost (\";lost\": edge timing lost edges there)"), std::string::npos)
        << a.out;
    EXPECT_NE(a.out.find("probe (lock 2550\u20132900, short 501\u20131499, long 2001\u20132999): 0 frames decoded"),
              std::string::npos)
        << a.out;
  }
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

TEST_F(Chardev, PulsecapListensToABoardsLineInTheRoundRobinClassAtTheTopPriorityOrSaysOnceWhyNot) {
  // A second of a quiet line, in either timing: pulsecap's class while it
  // listens, as codecatch's. Without the right to change class it says so
  // once, and records as well.
  for (const std::string timing : {"poll", "edge"}) {
    SCOPED_TRACE(timing);
    const std::string recorded = dir + "/quiet.ook";
    RunOptions o = chip({{"FAKE_GPIOCHIP_LEVEL", "1"}, {"GPIO_TIMING", timing}});
    // (Its class is read in edge timing alone: polling in the real-time
    // class takes a CPU from every other test for as long.)
    if (timing == "edge" && mayUseRealtime()) {
      int policy = -1, priority = -1;
      const RunResult r = run({kPulsecap, "0", "-o", recorded, "-t", "1.5"}, o, [&](int pid) {
        // Its class once it listens, read from the recording's header
        // being written.
        waitFor([&] { return readFile(recorded).find(";recorded by") != std::string::npos; }, 10);
        usleep(300000);
        policy = sched_getscheduler(pid);
        sched_param p{};
        sched_getparam(pid, &p);
        priority = p.sched_priority;
      });
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(policy, SCHED_RR);
      EXPECT_EQ(priority, sched_get_priority_max(SCHED_RR));
      EXPECT_EQ(r.err.find("normal scheduling class"), std::string::npos) << r.err;
    }
    RunOptions refused = o;
    if (geteuid() == 0) refused.wrapper = {"setpriv", "--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice", "--"};
    const RunResult r = run({kPulsecap, "0", "-o", recorded, "-t", "0.5"}, refused);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note =
        "pulsecap: listening in the normal scheduling class, the real-time one refused (Operation not permitted): "
        "on a busy board pulses may be missed, and a recording marks the time it did not look (\";lost\")\n";
    EXPECT_EQ(r.err.substr(0, note.size()), note) << r.err;
    EXPECT_EQ(r.err.find("normal scheduling class", note.size()), std::string::npos) << r.err;  // once
    EXPECT_EQ(lines(readFile(recorded)).back(), ";end");
  }
}

TEST_F(Chardev, PulsecapKeepsWhatItHeardBeforeTheLineWasLost) {
  const std::string recorded = dir + "/gone.ook";
  RunOptions o = chip({{"FAKE_GPIOCHIP_LEVEL", "1"},
                       {"FAKE_GPIOCHIP_EVENTS", events("code", {"remote:12345678"}, 100000)},
                       {"FAKE_GPIOCHIP_GONE_AFTER", "400000"}});
  {
    const RunResult r = run({kPulsecap, "0", "-o", recorded}, o);
    EXPECT_EQ(r.status, 255) << r.err;
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
    EXPECT_EQ(lines(readFile(recorded)).back(), ";end");
    // The frame's 65 pulses and the gap after it, though no packet had ended.
    EXPECT_GE(pulses.size(), 66u);
    const RunResult a = run({kPulsecap, "--analyze", recorded});
    EXPECT_NE(a.out.find("decoded: code 12345678\n"), std::string::npos) << a.out;
  }
}

TEST_F(Chardev, ALineThatReadsHighPassesThePresenceProbe) {
  // Held HIGH, the line passes the probe and codecatch listens past it,
  // polling, for a lock that never comes: the chip counts a hundredth read,
  // then the test ends it.
  std::remove(log.c_str());
  const RunResult r = run({kCodecatch, "0"}, chip({{"FAKE_GPIOCHIP_LEVEL", "1"}, {"GPIO_TIMING", "poll"}}),
                         [&](int pid) {
    waitFor([&] { return readFile(log).find("reads 100\n") != std::string::npos || !isAlive(pid); },
            20);
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(readFile(log).find("reads 100\n"), std::string::npos);
}

TEST_F(Chardev, APinOffTheHeaderIsASetupFailure) {
  const RunResult k = run({kCodecatch, "17"}, chip());
  EXPECT_EQ(k.status, 255);
  EXPECT_EQ(k.out, "");
  EXPECT_EQ(withoutSchedulerLine(k.err), "codecatch: GPIO setup failed: pin 17 is not on the 40-pin header\n");
  const RunResult t = run({kThermowatch, "s.php", "40"}, chip());
  EXPECT_EQ(t.status, 255);
  EXPECT_EQ(t.out,
            "Demarrage du programme\nLibrairie Wiring PI introuvable, veuillez lier cette librairie...\n");
  EXPECT_EQ(t.err, "thermowatch: GPIO setup failed: pin 40 is not on the 40-pin header\n");
  EXPECT_FALSE(fileExists(log));  // no line was asked for
}

TEST_F(Chardev, ALineInUseIsASetupFailureThatSaysSo) {
  const RunResult r = run({kThermowatch, "s.php", "0"}, chip({{"FAKE_GPIOCHIP_BUSY", "1"}}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "thermowatch: GPIO setup failed: cannot request line 17 of /fake/gpiochip0: Device or "
            "resource busy\n");
}

TEST_F(Chardev, AChipThatIsNotTheHeadersIsStillUsedWhenNamed) {
  // GPIO_CHIP names the chip outright: its label is not checked.
  std::remove(log.c_str());
  const RunResult r =
      run({kCodecatch, "0"}, chip({{"FAKE_GPIOCHIP_LABEL", "gpio-mockup-A"}, {"FAKE_GPIOCHIP_LEVEL", "0"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Wrong GPIO\n");
}

}  // namespace
