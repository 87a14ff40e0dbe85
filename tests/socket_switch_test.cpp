// The example script that answers a reading by switching a socket with
// pulsesend, run by the real php-cli; pulsesend sends into a recording
// (GPIO_RECORD), which codecatch reads back as the code sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

const std::string kPulsesend = PULSESEND_BIN;

// Each test starts from settings(), runs the script, directly or through thermowatch, and then
// judges the send by the recording at sentPath: whether the file exists and what codeSent() reads
// from it. Both paths are built from the base class's dir, which is initialised before these
// members.
class SocketSwitch : public ReplayTest {
 protected:
  std::string script = kExamples + "/socket_switch.php";
  std::string sentPath = dir + "/sent.ook";

  // Tests append their own variables after these, so a name can appear twice. The cases that
  // replace GPIO_RECORD or SOCKET_SWITCH_ON count on the later entry winning.
  RunOptions settings() const {
    RunOptions o;
    o.env = {{"SOCKET_SWITCH_ON", "ev1527:1111"},
             {"SOCKET_SWITCH_OFF", "ev1527:2222"},
             {"PULSESEND", kPulsesend},
             {"GPIO_RECORD", sentPath}};
    return o;
  }

  // The EV1527 codes in the recording pulsesend made, as pulsecap decodes
  // them, one a line: "1111\n" for each repeat heard.
  std::string codeSent() {
    RunOptions o = replay(sentPath);
    o.env.push_back({"GPIO_TIMING", "edge"});
    const RunResult r = run({kPulsecap, "0", "--decode", "--json"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string codes;
    for (const std::string& l : lines(r.out)) {
      const std::size_t at = l.find("\"code\":");
      EXPECT_NE(l.find("\"protocol\":\"ev1527\""), std::string::npos) << l;
      // The key with its quotes and colon is 7 characters long, so the value starts at at + 7.
      // With the key at 20 and the next comma at 31, the length is 31 - 20 - 7 = 4, which gives
      // "1111". If no comma follows, substr stops at the end of the line.
      if (at != std::string::npos) codes += l.substr(at + 7, l.find(',', at) - at - 7) + "\n";
    }
    return codes;
  }
};

TEST_F(SocketSwitch, OnBelowOffAboveAndNothingBetweenOrForAnotherProbe) {
  struct Case {
    std::vector<std::string> reading;  // CODE TEMPERATURE POSITIVE
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
    std::string code;  // what was sent (each of its repeats after the first heard), or empty: nothing
  };
  // The first four cases use the script's own limits, 5 and 7. The fifth reads 0 with the upper
  // limit at 0 and expects no switching, so a reading equal to that limit is not above it.
  const Case cases[] = {
      {{"5", "3", "0"}, {}, "probe 5: -3 C: socket switched on (ev1527:1111)\n", "1111"},
      {{"5", "4", "1"}, {}, "probe 5: 4 C: socket switched on (ev1527:1111)\n", "1111"},
      {{"5", "21", "1"}, {}, "probe 5: 21 C: socket switched off (ev1527:2222)\n", "2222"},
      {{"5", "6", "1"}, {}, "probe 5: 6 C, between 5 and 7: socket left as it is\n", ""},
      {{"5", "0", "1"}, {{"SOCKET_SWITCH_BELOW", "-2"}, {"SOCKET_SWITCH_ABOVE", "0"}},
       "probe 5: 0 C, between -2 and 0: socket left as it is\n", ""},
      {{"3", "3", "0"}, {{"SOCKET_SWITCH_PROBE", "5"}}, "probe 3: not the one answered (SOCKET_SWITCH_PROBE=5)\n", ""},
      {{"5", "3", "0"}, {{"SOCKET_SWITCH_PROBE", "5"}}, "probe 5: -3 C: socket switched on (ev1527:1111)\n", "1111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // A recording left by the case before would make a case that sends nothing look as if it had
    // sent.
    std::remove(sentPath.c_str());
    RunOptions o = settings();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{"php", script, "UPDATE_ENGINE_STATE"};
    argv.insert(argv.end(), c.reading.begin(), c.reading.end());
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(fileExists(sentPath), !c.code.empty());
    if (!c.code.empty()) {
      // Comparing the whole text checks the number of repeats as well as each code: eight lines,
      // or one different code among nine, fail.
      std::string nine;
      for (int i = 0; i < 9; ++i) nine += c.code + "\n";
      EXPECT_EQ(codeSent(), nine);
    }
  }
}

// The settings are given to thermowatch, not to the script, so they must pass through it to reach
// the script and pulsesend. The probe's signal and the answer go to separate recordings.
TEST_F(SocketSwitch, ThermowatchHearsAProbeAndTheScriptSwitchesTheSocket) {
  // A probe's reading sent by pulsesend, heard by thermowatch, answered.
  const std::string probe = dir + "/probe.ook";
  RunOptions make;
  make.env = {{"GPIO_RECORD", probe}};
  // The item's order is temperature, positive, code: 3,0,7 is heard below as probe 7 at -3 C.
  ASSERT_EQ(run({kPulsesend, "0", "probe:3,0,7"}, make).status, 0);
  RunOptions o = settings();
  o.env.push_back({"GPIO_REPLAY", probe});
  o.env.push_back({"GPIO_REPLAY_CLOCK", "virtual"});
  const RunResult r = run({kThermowatch, script, "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("probe 7: -3 C: socket switched on (ev1527:1111)\n"), std::string::npos) << r.out;
  const std::vector<std::string> codes = lines(codeSent());
  EXPECT_EQ(codes, std::vector<std::string>(9, "1111"));
}

TEST_F(SocketSwitch, ASendThatFailsOrBadSettingsAreSaidWithAStatus) {
  // A sender that a SIGTERM ends.
  const std::string killed = dir + "/killed.sh";
  // $$ is the shell's own process id, so the script dies by the signal instead of exiting with a
  // status; the case below expects 128 + 15 = 143.
  writeFile(killed, "#!/bin/sh\nkill -TERM $$\n");
  ASSERT_EQ(chmod(killed.c_str(), 0755), 0);
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{{"SOCKET_SWITCH_ON", "ev1527:99999999"}}, 2, "socket_switch.php: " + kPulsesend +
                                                      " failed (status 2): socket not switched on"},
      {{{"GPIO_RECORD", "/dev/full"}}, 1, "socket_switch.php: " + kPulsesend + " failed (status 1)"},
      {{{"SOCKET_SWITCH_ON", ""}}, 2, "set SOCKET_SWITCH_ON and SOCKET_SWITCH_OFF"},
      {{{"SOCKET_SWITCH_ON", "--help"}}, 2,
       "socket_switch.php: SOCKET_SWITCH_ON must be an item such as ev1527:10863601, not '--help'\n"},
      {{{"PULSESEND", dir + "/missing"}}, 2,
       "socket_switch.php: PULSESEND: no program '" + dir + "/missing' to run (not found, or not executable)\n"},
      {{{"PULSESEND", killed}}, 128 + 15, "socket_switch.php: " + killed + " ended by signal 15: socket not switched on\n"},
      {{{"SOCKET_SWITCH_BELOW", "9"}}, 2, "SOCKET_SWITCH_BELOW (9) is above SOCKET_SWITCH_ABOVE (7)"},
      {{{"SOCKET_SWITCH_PIN", "x"}}, 2, "SOCKET_SWITCH_PIN must be a whole number from 0 to 31, not 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunOptions o = settings();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "3", "0"}, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A trailing newline in err marks a complete message, which must be all of stderr. The others
    // are fragments that only have to appear somewhere in it.
    if (c.err.back() == '\n') {
      EXPECT_EQ(r.err, c.err);  // said alone, no warning beside it
    }
  }
  // In turn: no arguments, one value short, another command, a code of 16, and a positive flag of
  // 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"UPDATE_ENGINE_STATE", "5", "3"}, {"DELETE", "5", "3", "0"},
        {"UPDATE_ENGINE_STATE", "16", "3", "0"}, {"UPDATE_ENGINE_STATE", "5", "3", "2"}}) {
    std::vector<std::string> argv{"php", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, settings());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("socket_switch.php: "), std::string::npos) << r.err;
    // Nothing in this test removes sentPath, so this also fails if a case of the first loop left a
    // recording there.
    EXPECT_FALSE(fileExists(sentPath));
  }
}

}  // namespace
