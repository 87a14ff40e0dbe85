// Transmitters whose clock runs off, made by pulsegen --clock-scale: the
// receivers hear nothing with the protocol's windows and decode with them
// scaled by PULSE_SCALE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

class ClockScale : public ReplayTest {
 protected:
  RunResult receive(const std::string& program, const std::string& recording,
                    const std::string& scale) {
    RunOptions o = replay(recording);
    o.env.push_back({"PATH", fakePhpPath()});
    if (!scale.empty()) o.env.push_back({"PULSE_SCALE", scale});
    o.timeoutSeconds = 30;
    if (program == "codecatch") return run({kCodecatch, "0"}, o);
    return run({kThermowatch, "s.php", "0"}, o);
  }
};

TEST_F(ClockScale, ATransmitterRunningOffIsHeardOnlyWithItsScale) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> items;
    std::string scale;  // its clock's factor, and the PULSE_SCALE that hears it
    std::string heard;  // what standard output holds when it is heard
  };
  const Case cases[] = {
      // Lock 2640, below 2700..2800; at 0.96 the lock window is 2592..2688.
      {"a remote 4% fast", "codecatch", {"high:500000", "remote:12345678"}, "0.96", "12345678\n"},
      // Lock 2943, above 2550..2900; long 2700, short 1080.
      {"a probe 8% slow", "thermowatch", {"probe:21,1,5"}, "1.08",
       "php s.php UPDATE_ENGINE_STATE  5 21 1\n"},
      // Lock 2480, below 2550; long 2250, short 900.
      {"a probe 9% fast", "thermowatch", {"probe:127,0,15"}, "0.91",
       "php s.php UPDATE_ENGINE_STATE  15 127 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--clock-scale", c.scale};
    args.insert(args.end(), c.items.begin(), c.items.end());
    const std::string recording = generate("off.ook", args);
    for (const std::string& unscaled : {std::string(), std::string("1")}) {
      const RunResult silent = receive(c.program, recording, unscaled);
      EXPECT_EQ(silent.out.find(c.heard), std::string::npos) << silent.out;
      if (c.program == "codecatch") {
        EXPECT_EQ(silent.status, 3);
      }
    }
    const RunResult r = receive(c.program, recording, c.scale);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.heard), std::string::npos) << r.out;
  }
}

// Frames repeated with no gap by a probe whose clock runs slow: at the
// probe's own windows its long data pulses fit the lock window and its lock
// the long one, so a frame read from a long data pulse runs on into the
// next repeat. No program takes that for a reading; with the clock's
// PULSE_SCALE every program hears the frames sent.
TEST_F(ClockScale, BackToBackFramesReadFromTheirMiddleAreNoReadingInAnyProgram) {
  struct Case {
    const char* clock;
    std::vector<std::string> items;
    const char* command;  // thermowatch's at the clock's scale
    const char* decoded;  // pulsecap --decode's line at that scale
    unsigned frames;      // how many --decode prints there
    const char* listed;   // the analysis's line of the frame
  };
  const Case cases[] = {
      {"1.065", {"probe:21,1,5"}, "php s.php UPDATE_ENGINE_STATE  5 21 1\n", "probe: 21 C, positive 1, code 5\n", 4, "    temperature 21 C, positive 1, probe code 5"},
      {"1.08", {"probe:21,1,5"}, "php s.php UPDATE_ENGINE_STATE  5 21 1\n", "probe: 21 C, positive 1, code 5\n", 4, "    temperature 21 C, positive 1, probe code 5"},
      {"1.09", {"probe:127,1,15"}, "php s.php UPDATE_ENGINE_STATE  15 127 1\n", "probe: 127 C, positive 1, code 15\n", 4, "    temperature 127 C, positive 1, probe code 15"},
      {"1.10", {"probe:0,0,0"}, "php s.php UPDATE_ENGINE_STATE  0 0 0\n", "probe: 0 C, positive 0, code 0\n", 4, "    temperature 0 C, positive 0, probe code 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    std::vector<std::string> args{"--gap", "0", "--repeat", "4", "--clock-scale", c.clock, "high:1000000"};
    args.insert(args.end(), c.items.begin(), c.items.end());
    const std::string recording = generate("slow.ook", args);
    for (const std::string& scale : {std::string(), std::string(c.clock)}) {
      SCOPED_TRACE("PULSE_SCALE=" + scale);
      const bool right = !scale.empty();
      const RunResult t = receive("thermowatch", recording, scale);
      EXPECT_EQ(t.status, 0) << t.err;
      EXPECT_EQ(t.out.find("Donnees detectees") != std::string::npos, right) << t.out;
      EXPECT_EQ(t.out.find(c.command) != std::string::npos, right) << t.out;

      RunOptions o = replay(recording);
      if (right) o.env.push_back({"PULSE_SCALE", scale});
      const RunResult d = run({kPulsecap, "0", "--decode"}, o);
      EXPECT_EQ(d.status, 0) << d.err;
      unsigned probeLines = 0, right_lines = 0;
      for (const std::string& line : lines(d.out)) {
        probeLines += line.find(" probe: ") != std::string::npos;
        right_lines += line.size() > std::string(c.decoded).size() - 1 &&
                       line.compare(line.size() - (std::string(c.decoded).size() - 1), std::string::npos,
                                    std::string(c.decoded), 0, std::string(c.decoded).size() - 1) == 0;
      }
      EXPECT_EQ(probeLines, right ? c.frames : 0u) << d.out;
      EXPECT_EQ(right_lines, right ? c.frames : 0u) << d.out;
    }
    // The analysis decodes none at the probe's own windows, and lists no
    // reading that was not sent among what its advice decodes.
    const RunResult a = run({kPulsecap, "--analyze", recording});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("probe (lock 2550\u2013" "2900, short 501\u2013" "1499, long 2001\u2013" "2999): 0 frames decoded"),
              std::string::npos)
        << a.out;
    for (const std::string& line : lines(a.out)) {
      if (line.find("    temperature ") == 0) {
        EXPECT_EQ(line, c.listed);
      }
    }
  }
}

TEST_F(ClockScale, AFactorThatIsNotANumberFromHalfToTwoIsASettingsError) {
  const std::string recording = generate("code.ook", {"high:500000", "remote:1"});
  for (const char* bad : {"0", "0.4", "3", "fast", "1,05", "-0.96"}) {
    SCOPED_TRACE(bad);
    const std::string message = std::string("PULSE_SCALE: '") + bad + "' is not a number from 0.5 to 2\n";
    const RunResult k = receive("codecatch", recording, bad);
    EXPECT_EQ(k.status, 2);
    EXPECT_EQ(k.out, "");
    EXPECT_EQ(withoutSchedulerLine(k.err), "codecatch: " + message);
    const RunResult t = receive("thermowatch", recording, bad);
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(t.out, "Demarrage du programme\n");
    EXPECT_EQ(t.err, "thermowatch: " + message);
  }
}

TEST_F(ClockScale, PulsegenRefusesAClockScaleOutsideHalfToTwo) {
  for (const char* bad : {"0.4", "2.5", "x", ""}) {
    SCOPED_TRACE(bad);
    const RunResult r = run({kPulsegen, "--clock-scale", bad, "remote:1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--clock-scale: '" + std::string(bad) + "' is not a number from 0.5 to 2"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
