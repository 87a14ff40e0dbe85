// The example script that answers a reading by switching a socket with
// pulsesend, run by the real php-cli; pulsesend sends into a recording
// (GPIO_RECORD), which codecatch reads back as the code sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "recording/recording_file.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

const std::string kPulsesend = PULSESEND_BIN;

class SocketSwitch : public ReplayTest {
 protected:
  std::string script = kExamples + "/socket_switch.php";
  std::string sentPath = dir + "/sent.ook";
  std::string statePath = dir + "/socket.state";

  RunOptions settings() const {
    RunOptions o;
    o.env = {{"SOCKET_SWITCH_ON", "ev1527:1111"},
             {"SOCKET_SWITCH_OFF", "ev1527:2222"},
             {"PULSESEND", kPulsesend},
             {"GPIO_RECORD", sentPath},
             {"SOCKET_SWITCH_STATE", statePath}};
    return o;
  }

  // The script on one reading, CODE TEMPERATURE POSITIVE.
  RunResult reading(const std::vector<std::string>& values, RunOptions o) {
    std::vector<std::string> argv{"php", script, "UPDATE_ENGINE_STATE"};
    argv.insert(argv.end(), values.begin(), values.end());
    return run(argv, o);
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
  const std::string first = " (probe 5 answered from now on: the first one heard)";
  const Case cases[] = {
      {{"5", "3", "0"}, {}, "probe 5: -3 C: socket switched on (ev1527:1111)" + first + "\n", "1111"},
      {{"5", "4", "1"}, {}, "probe 5: 4 C: socket switched on (ev1527:1111)" + first + "\n", "1111"},
      {{"5", "21", "1"}, {}, "probe 5: 21 C: socket switched off (ev1527:2222)" + first + "\n", "2222"},
      {{"5", "6", "1"}, {}, "probe 5: 6 C, between 5 and 7: socket left as it is" + first + "\n", ""},
      {{"5", "0", "1"}, {{"SOCKET_SWITCH_BELOW", "-2"}, {"SOCKET_SWITCH_ABOVE", "0"}},
       "probe 5: 0 C, between -2 and 0: socket left as it is" + first + "\n", ""},
      {{"3", "3", "0"}, {{"SOCKET_SWITCH_PROBE", "5"}}, "probe 3: not the one answered (SOCKET_SWITCH_PROBE=5)\n", ""},
      {{"5", "3", "0"}, {{"SOCKET_SWITCH_PROBE", "5"}}, "probe 5: -3 C: socket switched on (ev1527:1111)\n", "1111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::remove(sentPath.c_str());
    std::remove(statePath.c_str());
    RunOptions o = settings();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{"php", script, "UPDATE_ENGINE_STATE"};
    argv.insert(argv.end(), c.reading.begin(), c.reading.end());
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(fileExists(sentPath), !c.code.empty());
    if (!c.code.empty()) {
      std::string nine;
      for (int i = 0; i < 9; ++i) nine += c.code + "\n";
      EXPECT_EQ(codeSent(), nine);
    }
  }
}

TEST_F(SocketSwitch, ThermowatchHearsAProbeAndTheScriptSwitchesTheSocket) {
  // A probe's reading sent by pulsesend, heard by thermowatch, answered.
  const std::string probe = dir + "/probe.ook";
  RunOptions make;
  make.env = {{"GPIO_RECORD", probe}};
  ASSERT_EQ(run({kPulsesend, "0", "probe:3,0,7"}, make).status, 0);
  RunOptions o = settings();
  o.env.push_back({"GPIO_REPLAY", probe});
  o.env.push_back({"GPIO_REPLAY_CLOCK", "virtual"});
  const RunResult r = run({kThermowatch, script, "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("probe 7: -3 C: socket switched on (ev1527:1111) (probe 7 answered from now on: the first one "
                       "heard)\n"),
            std::string::npos)
      << r.out;
  const std::vector<std::string> codes = lines(codeSent());
  EXPECT_EQ(codes, std::vector<std::string>(9, "1111"));
}

TEST_F(SocketSwitch, ASendThatFailsOrBadSettingsAreSaidWithAStatus) {
  // A sender that a SIGTERM ends.
  const std::string killed = dir + "/killed.sh";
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
      // A stray end of line in a setting is no number either.
      {{{"SOCKET_SWITCH_PROBE", "5\n"}}, 2, "SOCKET_SWITCH_PROBE must be a whole number from 0 to 15, not '5\n'"},
      {{{"SOCKET_SWITCH_BELOW", "5\n"}}, 2, "SOCKET_SWITCH_BELOW must be a whole number of degrees, not '5\n'"},
      {{{"SOCKET_SWITCH_RESEND", "x"}}, 2, "SOCKET_SWITCH_RESEND must be a whole number from 0 to 31536000, not 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunOptions o = settings();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "3", "0"}, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.err.back() == '\n') {
      EXPECT_EQ(r.err, c.err);  // said alone, no warning beside it
    }
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"UPDATE_ENGINE_STATE", "5", "3"}, {"DELETE", "5", "3", "0"},
        {"UPDATE_ENGINE_STATE", "16", "3", "0"}, {"UPDATE_ENGINE_STATE", "5", "3", "2"}}) {
    std::vector<std::string> argv{"php", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, settings());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("socket_switch.php: "), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(sentPath));
  }
}

TEST_F(SocketSwitch, OneProbeIsAnsweredAndOnlyAChangeOfStateIsSent) {
  // The sender as the script runs it, each run logged.
  const std::string log = dir + "/sends.log", sender = dir + "/sender.sh";
  writeFile(sender, "#!/bin/sh\necho \"$*\" >> " + log + "\nexec " + kPulsesend + " \"$@\"\n");
  ASSERT_EQ(chmod(sender.c_str(), 0755), 0);
  RunOptions o = settings();
  o.env.push_back({"PULSESEND", sender});
  auto sends = [&] { return fileExists(log) ? lines(readFile(log)) : std::vector<std::string>{}; };
  // Two probes heard in turn, one cold and one warm, with no probe named:
  // the first one heard is answered, and "on" is sent once.
  for (int i = 0; i < 20; ++i) {
    const RunResult cold = reading({"5", "3", "0"}, o);
    ASSERT_EQ(cold.status, 0) << cold.err;
    const RunResult warm = reading({"3", "21", "1"}, o);
    ASSERT_EQ(warm.status, 0) << warm.err;
    EXPECT_EQ(warm.out, "probe 3: not the one answered (probe 5, the first one heard)\n");
    if (i == 1) {
      EXPECT_EQ(cold.out, "probe 5: -3 C: socket already switched on, 0 s ago\n");
    }
  }
  EXPECT_EQ(sends(), std::vector<std::string>{"-- 2 ev1527:1111"});
  EXPECT_EQ(lines(codeSent()), std::vector<std::string>(9, "1111"));
  // The answered probe warms, stays warm, passes between, cools: off once, on once.
  for (const char* t : {"21", "22", "21", "6", "8"}) ASSERT_EQ(reading({"5", t, "1"}, o).status, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reading({"5", "1", "0"}, o).status, 0);
  EXPECT_EQ(sends(), (std::vector<std::string>{"-- 2 ev1527:1111", "-- 2 ev1527:2222", "-- 2 ev1527:1111"}));
}

TEST_F(SocketSwitch, AStateAlreadySentIsSentAgainAfterTheTimeSetAndABadStateIsRefused) {
  const long now = static_cast<long>(time(nullptr));
  struct Case {
    long ago;            // when "on" was sent
    std::string resend;  // SOCKET_SWITCH_RESEND, or empty: the default, 900 s
    bool sent;
  };
  const Case cases[] = {{1000, "", true}, {100, "", false}, {100, "60", true}, {100000, "0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ago) + " s ago, resend " + c.resend);
    std::remove(sentPath.c_str());
    writeFile(statePath, "{\"probe\":5,\"state\":\"on\",\"sent\":" + std::to_string(now - c.ago) + "}\n");
    RunOptions o = settings();
    if (!c.resend.empty()) o.env.push_back({"SOCKET_SWITCH_RESEND", c.resend});
    const RunResult r = reading({"5", "3", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileExists(sentPath), c.sent);
    if (c.sent) {
      EXPECT_EQ(r.out, "probe 5: -3 C: socket switched on again, for a socket that missed it (ev1527:1111)\n");
      EXPECT_EQ(lines(codeSent()), std::vector<std::string>(9, "1111"));
      // Sent now: not again at the next reading.
      EXPECT_NE(reading({"5", "3", "0"}, o).out.find("socket already switched on, "), std::string::npos);
    } else {
      EXPECT_EQ(r.out.rfind("probe 5: -3 C: socket already switched on, ", 0), 0u) << r.out;
    }
  }
  // A state file that is not one: refused, nothing sent, the file kept.
  std::remove(sentPath.c_str());
  writeFile(statePath, "garbage\n");
  const RunResult r = reading({"5", "3", "0"}, settings());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "socket_switch.php: SOCKET_SWITCH_STATE: " + statePath +
                       " is not a state this script wrote (remove it to start afresh)\n");
  EXPECT_FALSE(fileExists(sentPath));
  EXPECT_EQ(readFile(statePath), "garbage\n");
  // A send that fails keeps the state as it was: tried again at the next reading.
  writeFile(statePath, "{\"probe\":5,\"state\":\"off\",\"sent\":" + std::to_string(now) + "}\n");
  RunOptions full = settings();
  full.env.push_back({"GPIO_RECORD", "/dev/full"});
  EXPECT_EQ(reading({"5", "3", "0"}, full).status, 1);
  EXPECT_EQ(readFile(statePath), "{\"probe\":5,\"state\":\"off\",\"sent\":" + std::to_string(now) + "}\n");
  // And the first probe heard is kept even when its send failed: the next
  // probe heard is not taken in its place.
  std::remove(statePath.c_str());
  EXPECT_EQ(reading({"5", "3", "0"}, full).status, 1);
  EXPECT_EQ(reading({"3", "3", "0"}, settings()).out, "probe 3: not the one answered (probe 5, the first one heard)\n");
}

}  // namespace

namespace {

// The service's PULSE_SCALE and GPIO_PIN_NUMBERING are the receiver's:
// never passed on to pulsesend, whose own are SOCKET_SWITCH_PULSE_SCALE
// and SOCKET_SWITCH_PIN_NUMBERING.
TEST_F(SocketSwitch, TheReceiversSettingsNeverChangeWhatIsSentOrWhere) {
  // What pulsesend sends for "on" by itself, unscaled and scaled.
  auto direct = [&](const std::string& scale) {
    const std::string path = dir + "/direct" + scale + ".ook";
    RunOptions o;
    o.env = {{"GPIO_RECORD", path}};
    if (!scale.empty()) o.env.push_back({"PULSE_SCALE", scale});
    EXPECT_EQ(run({kPulsesend, "2", "ev1527:1111"}, o).status, 0);
    std::vector<recording::PulsePair> pulses;
    std::string error;
    EXPECT_TRUE(recording::readPulseFile(path, pulses, error)) << error;
    return pulses;
  };
  const std::vector<recording::PulsePair> plain = direct(""), scaled = direct("0.96");
  ASSERT_FALSE(plain == scaled);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    bool scaledSent;
  };
  const std::vector<Case> cases = {
      {"the receiver's settings", {{"PULSE_SCALE", "0.96"}, {"GPIO_PIN_NUMBERING", "nonsense"}}, false},
      {"the script's own", {{"PULSE_SCALE", "1.5"}, {"SOCKET_SWITCH_PULSE_SCALE", "0.96"},
                            {"SOCKET_SWITCH_PIN_NUMBERING", "wiringpi"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(sentPath.c_str());
    std::remove(statePath.c_str());
    RunOptions o = settings();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    const RunResult r = reading({"5", "3", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(sentPath, pulses, error)) << error;
    EXPECT_EQ(pulses, c.scaledSent ? scaled : plain);
  }
}

}  // namespace
