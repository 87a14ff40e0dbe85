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
