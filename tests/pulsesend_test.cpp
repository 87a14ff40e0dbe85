// pulsesend end to end: items and recordings sent into a recording
// (GPIO_RECORD) on the virtual clock and read back by the receivers and by
// rtl_433; bad input that sends nothing; the line LOW whatever ends a send,
// on the recording and on the stand-in chip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "recording/recording_file.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

const std::string kPulsesend = PULSESEND_BIN;

// A member of a flat JSON object as text: "171", "-5.3", "\"Nexus-TH\"".
std::string member(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\"";
  std::size_t at = json.find(k);
  if (at == std::string::npos) return "";
  at = json.find(':', at + k.size());
  const std::size_t from = json.find_first_not_of(' ', at + 1);
  const std::size_t to = json.find_first_of(",}", from);
  return json.substr(from, to - from);
}

class Pulsesend : public ReplayTest {
 protected:
  std::string recordPath = dir + "/sent.ook";

  // pulsesend with `args`, into a recording at `path` on the virtual clock.
  RunResult send(const std::vector<std::string>& args, const std::string& path, RunOptions o = {},
                 const std::function<void(int pid)>& during = nullptr) {
    std::vector<std::string> argv{kPulsesend};
    argv.insert(argv.end(), args.begin(), args.end());
    o.env.push_back({"GPIO_RECORD", path});
    return run(argv, o, during);
  }

  // Sends `args` into a fresh recording and returns its path.
  std::string sent(const std::vector<std::string>& args, const std::string& name = "sent.ook", RunOptions o = {}) {
    const std::string path = dir + "/" + name;
    const RunResult r = send(args, path, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    return path;
  }

  // Options that run pulsesend on line 17 of the stand-in chip, logging
  // what it is asked.
  std::string chipLog = dir + "/chip.log";
  RunOptions onChip() const {
    return onStandInChip(chipLog);
  }
  std::string chipLogText() const { return fileExists(chipLog) ? readFile(chipLog) : ""; }
};

// On the real clock a busy machine may make frames late: they are sent
// again, said in lines of their own, and a frame late every time is status
// 1. The lines of `err` but those.
std::vector<std::string> beyondLateness(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& l : lines(err))
    if (l.find(" sent again: their edges came up to ") == std::string::npos &&
        l.rfind("pulsesend: a frame could not be sent on time: ", 0) != 0)
      out.push_back(l);
  return out;
}
bool sentOrLate(const RunResult& r) {
  return r.status == 0 || (r.status == 1 && r.err.find("pulsesend: a frame could not be sent on time: ") !=
                                                std::string::npos);
}

TEST_F(Pulsesend, EachProtocolsItemSentDecodesInPulsecapToWhatWasSent) {
  struct Case {
    std::string item;
    std::string json;   // the reading, as pulsecap --decode --json writes it
    std::size_t lines;  // one a frame; a repeating remote's repeats after the first
  };
  const Case cases[] = {
      {"probe:21,1,5", "{\"protocol\":\"probe\",\"temperature\":21,\"positive\":1,\"code\":5}", 1},
      {"probe:3,0,7", "{\"protocol\":\"probe\",\"temperature\":-3,\"positive\":0,\"code\":7}", 1},
      {"remote:4242", "{\"protocol\":\"remote\",\"code\":4242}", 1},
      {"remote:67108863", "{\"protocol\":\"remote\",\"code\":67108863}", 1},
      {"nexus:171,2,-5.3,64",
       "{\"protocol\":\"nexus\",\"id\":171,\"battery_ok\":1,\"channel\":2,\"temperature\":-5.3,\"humidity\":64}", 1},
      {"nexus:7,1,23.4,0,0",
       "{\"protocol\":\"nexus\",\"id\":7,\"battery_ok\":0,\"channel\":1,\"temperature\":23.4,\"humidity\":0}", 1},
      {"ev1527:10863601", "{\"protocol\":\"ev1527\",\"code\":10863601,\"id\":678975,\"data\":1}", 9},
      {"rcswitch2:16777215", "{\"protocol\":\"rcswitch2\",\"code\":16777215}", 9},
      {"rcswitch3:11184810", "{\"protocol\":\"rcswitch3\",\"code\":11184810}", 9},
      {"rcswitch4:5592405", "{\"protocol\":\"rcswitch4\",\"code\":5592405}", 9},
      {"rcswitch5:1", "{\"protocol\":\"rcswitch5\",\"code\":1}", 9},
      {"rcswitch6:8388608", "{\"protocol\":\"rcswitch6\",\"code\":8388608}", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(decodedJson(sent({"--max-high", "600000", "0", "high:500000", c.item})), std::vector<std::string>(c.lines, c.json));
  }
}

TEST_F(Pulsesend, ARemotesCodeSentIsTheCodeCodecatchCatches) {
  struct Case {
    std::vector<std::string> protocol;
    std::string item, out;
  };
  const Case cases[] = {{{}, "remote:12345678", "12345678\n"},
                        {{}, "remote:0", "0\n"},
                        {{"--protocol", "ev1527"}, "ev1527:10863601", "10863601\n"},
                        {{"--protocol", "rcswitch1"}, "rcswitch1:16777215", "16777215\n"},
                        {{"--protocol", "rcswitch2"}, "rcswitch2:12345", "12345\n"},
                        {{"--protocol", "rcswitch5"}, "rcswitch5:8388608", "8388608\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // codecatch first checks that the pin ever reads HIGH.
    const std::string file = sent({"--max-high", "1100000", "0", "high:1000000", c.item});
    std::vector<std::string> argv{kCodecatch};
    argv.insert(argv.end(), c.protocol.begin(), c.protocol.end());
    argv.push_back("0");
    const RunResult r = run(argv, replay(file));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Pulsesend, ProbeReadingsSentAreTheReadingsThermowatchHandsToPhp) {
  const std::string phpLog = dir + "/php.log", script = dir + "/engine.php";
  writeFile(script, "<?php\n");
  // Two probes 4 s apart, as a probe sends them.
  const std::string file = sent({"--gap", "4000", "0", "probe:21,1,5", "probe:3,0,7", "probe:0,0,0"});
  RunOptions o = replay(file);
  o.env.push_back({"PATH", fakePhpPath()});
  o.env.push_back({"FAKE_PHP_LOG", phpLog});
  const RunResult r = run({kThermowatch, script, "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> runs;
  for (const std::string& line : lines(readFile(phpLog))) {
    if (line.rfind("run ", 0) == 0)
      runs.emplace_back();
    else if (!runs.empty())
      runs.back().push_back(line);
  }
  const std::vector<std::vector<std::string>> expected{{script, "UPDATE_ENGINE_STATE", "5", "21", "1"},
                                                       {script, "UPDATE_ENGINE_STATE", "7", "3", "0"},
                                                       {script, "UPDATE_ENGINE_STATE", "0", "0", "0"}};
  EXPECT_EQ(runs, expected);
}

TEST_F(Pulsesend, Rtl433ReadsAnEv1527CodeAndANexusReadingSentAsTheSameDeviceAndValues) {
  // rtl_433's generic EV1527 decoder takes a period of about 464 us: a
  // remote whose clock runs so, sent with PULSE_SCALE.
  RunOptions scaled;
  scaled.env = {{"PULSE_SCALE", "1.33"}};
  for (unsigned long code : {10863601ul, 0x0102A5ul}) {
    SCOPED_TRACE(code);
    const std::string file = sent({"0", "ev1527:" + std::to_string(code)}, "ev.ook", scaled);
    const RunResult r = runRtl433(dir, {"-r", file, "-R", "30", "-F", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> seen = lines(r.out);
    ASSERT_FALSE(seen.empty());
    for (const std::string& o : seen) {
      EXPECT_EQ(member(o, "model"), "\"Generic-Remote\"") << o;
      EXPECT_EQ(member(o, "id"), std::to_string(code >> 8)) << o;
      EXPECT_EQ(member(o, "cmd"), std::to_string(code & 0xff)) << o;
    }
  }
  struct Case {
    std::string item, id, channel, battery, temperature, humidity;
  };
  const Case cases[] = {{"nexus:171,2,-5.3,64", "171", "2", "1", "-5.300", "64"},
                        {"nexus:66,1,21.7,45,0", "66", "1", "0", "21.700", "45"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string file = sent({"0", c.item}, "nexus.ook");
    const RunResult r = runRtl433(dir, {"-r", file, "-R", "19", "-F", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> seen = lines(r.out);
    ASSERT_FALSE(seen.empty());
    for (const std::string& o : seen) {
      EXPECT_EQ(member(o, "model"), "\"Nexus-TH\"") << o;
      EXPECT_EQ(member(o, "id"), c.id) << o;
      EXPECT_EQ(member(o, "channel"), c.channel) << o;
      EXPECT_EQ(member(o, "battery_ok"), c.battery) << o;
      EXPECT_EQ(member(o, "temperature_C"), c.temperature) << o;
      EXPECT_EQ(member(o, "humidity"), c.humidity) << o;
    }
  }
}

TEST_F(Pulsesend, ARecordingSentAgainReplaysTheSameFrames) {
  const std::string original =
      generate("mixed.ook", {"--noise", "8", "--seed", "11", "--gap", "3000", "high:500000", "probe:21,1,5",
                             "nexus:171,2,-5.3,64", "remote:4242", "ev1527:10863601", "probe:3,0,7"});
  const std::vector<std::string> frames = decodedJson(original);
  ASSERT_EQ(frames.size(), 13u);  // probe, nexus, remote, 9 EV1527 repeats, probe
  const std::string again = sent({"--max-high", "600000", "0", original});
  EXPECT_EQ(decodedJson(again), frames);
  // Line for line the same pulses.
  std::vector<recording::PulsePair> a, b;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(original, a, error)) << error;
  ASSERT_TRUE(recording::readPulseFile(again, b, error)) << error;
  EXPECT_EQ(a, b);
  // And a recording sent among items keeps its place.
  EXPECT_EQ(decodedJson(sent({"--max-high", "600000", "0", "remote:77", original, "remote:78"}, "among.ook")).size(), 15u);
}

TEST_F(Pulsesend, EveryBadInputIsRefusedWithItsReasonAndSendsNothing) {
  writeFile(dir + "/foreign.ook", "this is no recording\n");
  writeFile(dir + "/millis.ook", ";pulse data\n;version 1\n;timescale 1ms\n;ook 1 pulses\n1 10\n;end\n");
  const std::string existing = dir + "/kept.ook";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string reason;
    bool recordOnly = false;  // a setting of the recording alone: no chip case
  };
  const std::string good = "remote:1";
  const Case cases[] = {
      {{"0", "ev1527:16777216"}, {}, "'ev1527:16777216': CODE 16777216 is outside 0..16777215"},
      {{"0", good, "nexus:1,5,0,0"}, {}, "CHANNEL 5 is outside 1..4"},
      {{"0", good, "nexus:1,1,5"}, {}, "want nexus:ID,CHANNEL,TEMPERATURE,HUMIDITY[,BATTERY]"},
      {{"0", "rcswitch2:1,33"}, {}, "BITS '33' is not 12..32"},
      {{"--repeat", "1000001", "0", "rcswitch2:1,32"}, {}, "--repeat: 1000001 is over 1000000"},
      {{"0", "rcswitch2:4096,12"}, {}, "CODE 4096 is outside 0..4095 (want rcswitch2:CODE[,BITS] (0..4095))"},
      {{"0", "probe:x,1,1"}, {}, "is not a whole number"},
      {{"0", "bogus:1"}, {}, "unknown item 'bogus:1'"},
      {{"0", good, dir + "/missing.ook"}, {}, "cannot open '" + dir + "/missing.ook': No such file or directory"},
      {{"0", dir + "/foreign.ook"}, {}, "foreign.ook"},
      {{"0", dir + "/millis.ook"}, {}, "millis.ook: a timescale of '1ms': only 1us recordings are sent"},
      {{"--repeat", "0", "0", good}, {}, "--repeat 0 would send no frame: give 1 or more"},
      {{"--repeat", "x", "0", good}, {}, "--repeat: 'x' is not a whole number"},
      {{"--gap", "-1", "0", good}, {}, "--gap: '-1' is not a whole number"},
      {{"--loud", "0", good}, {}, "unknown option '--loud'"},
      {{"0"}, {}, "nothing to send: give at least one item"},
      {{}, {}, "no pin given"},
      {{"17", good}, {}, "PIN: 17 is not on the 40-pin header"},
      {{"zero", good}, {}, "PIN: 'zero' is not a whole number"},
      {{"0", "low:0"}, {}, "nothing to send: the items hold no time on the line"},
      {{"0", good}, {{"PULSE_SCALE", "3"}}, "PULSE_SCALE"},
      {{"0", good}, {{"GPIO_RECORD_CLOCK", "fast"}}, "GPIO_RECORD_CLOCK: 'fast' is neither 'real' nor 'virtual'", true},
      {{"0", good}, {{"GPIO_TIMING", "sometimes"}}, "GPIO_TIMING: 'sometimes' is neither 'edge' nor 'poll'"},
      {{"0", good}, {{"GPIO_BACKEND", "bogus"}}, "GPIO_BACKEND: 'bogus' is neither 'wiringpi' nor 'chardev'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Into a recording: none is made, and one that was there is not touched.
    for (const std::string& path : {recordPath, existing}) {
      if (path == existing) writeFile(existing, "kept\n");
      RunOptions o;
      o.env = c.env;
      const RunResult r = send(c.args, path, o);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      if (path == recordPath) {
        EXPECT_FALSE(fileExists(recordPath));
      } else {
        EXPECT_EQ(readFile(existing), "kept\n");
      }
    }
    if (c.recordOnly) continue;
    // On a chip: the line is never requested.
    RunOptions o = onChip();
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{kPulsesend};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(chipLogText(), "");
  }
}

TEST_F(Pulsesend, ARecordingBeingSentIsNeverTheOneRecordedInto) {
  const std::string item = sent({"0", "remote:1"}, "item.ook");
  const std::string before = readFile(item);
  const std::string link = dir + "/link.ook";
  ASSERT_EQ(::link(item.c_str(), link.c_str()), 0);
  // The same file under its own name and another: nothing sent, it stays.
  for (const std::string& path : {item, link}) {
    SCOPED_TRACE(path);
    const RunResult r = send({"0", "remote:2", item}, path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "pulsesend: GPIO_RECORD: " + path + " is " + item +
                         ", an item being sent: record into another file\nTry 'pulsesend --help'.\n");
    EXPECT_EQ(readFile(item), before);
  }
}

TEST_F(Pulsesend, AVcdWithSeveralSignalsIsSentOnTheOneGpioReplaySignalNames) {
  const std::string vcd = dir + "/two.vcd";
  writeFile(vcd,
            "$timescale 1 us $end\n$scope module m $end\n$var wire 1 ! D0 $end\n$var wire 1 # D1 $end\n"
            "$upscope $end\n$enddefinitions $end\n#0 0! 0#\n#100 1! 1#\n#400 0#\n#600 0!\n#1000 1#\n#1200 0#\n"
            "#5000\n");
  struct Case {
    std::string signal;
    std::vector<recording::PulsePair> pulses;
  };
  const Case cases[] = {
      {"D0", {{0, 100}, {500, 4400}}},
      {"D1", {{0, 100}, {300, 600}, {200, 3800}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    RunOptions o;
    o.env = {{"GPIO_REPLAY_SIGNAL", c.signal}};
    const std::string path = sent({"0", vcd}, c.signal + ".ook", o);
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(path, pulses, error)) << error;
    EXPECT_EQ(pulses, c.pulses);
  }
  // Unnamed, it is refused as the reader tells it.
  const RunResult r = send({"0", vcd}, recordPath);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("several 1-bit signals (D0, D1): name one with GPIO_REPLAY_SIGNAL"), std::string::npos)
      << r.err;
}

TEST_F(Pulsesend, AnItemRefusedIsRefusedInTheWordsPulsegenUses) {
  for (const std::string item : {"ev1527:16777216", "nexus:1,1,70.1,0", "rcswitch2:1,11", "raw:1,x", "high:y"}) {
    SCOPED_TRACE(item);
    const RunResult gen = run({kPulsegen, item});
    const RunResult snd = send({"0", item}, recordPath);
    EXPECT_EQ(gen.status, 2);
    EXPECT_EQ(snd.status, 2);
    const std::string prefix = "pulsegen: ";
    ASSERT_EQ(gen.err.rfind(prefix, 0), 0u) << gen.err;
    const std::string reason = lines(gen.err)[0].substr(prefix.size());
    EXPECT_EQ(lines(snd.err)[0], "pulsesend: " + reason);
  }
}

TEST_F(Pulsesend, APinAnotherProgramHoldsIsRefusedNamingItAndNothingIsSet) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named);
    RunOptions o = onChip();
    o.env.push_back({"FAKE_GPIOCHIP_BUSY", "1"});
    if (named) o.env.push_back({"FAKE_GPIOCHIP_HOLDER", "codecatch"});
    const RunResult r = run({kPulsesend, "0", "remote:1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("pulsesend: cannot request line 17 of /fake/gpiochip0 as an output: Device or "
                                 "resource busy ") +
                         (named ? "(\"codecatch\" holds it)" : "(another program holds it)") + "\n");
    EXPECT_EQ(chipLogText().find("set "), std::string::npos) << chipLogText();
  }
}

TEST_F(Pulsesend, OnTheChipEachLevelIsSetAndTheLineEndsLow) {
  const RunResult r = run({kPulsesend, "0", "raw:500,700"}, onChip());
  // On the real clock a busy machine may make an edge late past what the
  // narrowest windows allow: said, status 1, the levels the same.
  const bool saidLate = r.err.find(" late, more than ") != std::string::npos;
  EXPECT_TRUE(r.status == 0 || (r.status == 1 && saidLate)) << r.err;
  // Requested LOW, then HIGH before each LOW pulse, then the gap's LOW.
  EXPECT_EQ(chipLogText(),
            "request offset=17 flags=output buffer=0 attrs=1 consumer=pulsesend lines=1\n"
            "output-values 0\n"
            "set 1\nset 0\nset 1\nset 0\nset 1\nset 0\nreads 0\n");
}

// Frames for minutes: EV1527 frames back to back, about 90 s.
const std::vector<std::string> kLongSend{"--repeat", "2000", "0", "ev1527:10863601"};

// Remote frames for minutes, each a packet of its own (a LOW of 200 ms
// after each), so that a recording of them is written as they go.
std::vector<std::string> remotesForMinutes() {
  std::vector<std::string> args{"--gap", "200", "0"};
  for (int code = 1; code <= 300; ++code) args.push_back("remote:" + std::to_string(code));
  return args;
}

TEST_F(Pulsesend, ASigtermMidwayEndsAtOnceWithTheRecordingWholeAndItsLastSpanIn) {
  RunOptions o;
  o.env = {{"GPIO_RECORD_CLOCK", "real"}};
  // Midway: once a few packets are in the file (its buffer written once).
  const RunResult r = send(remotesForMinutes(), recordPath, o, [&](int pid) {
    struct stat st {};
    EXPECT_TRUE(waitFor([&] { return stat(recordPath.c_str(), &st) == 0 && st.st_size >= 4096; }, 30));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_LT(r.seconds, 45);  // long before the send's end
  const std::string text = readFile(recordPath);
  ASSERT_GE(text.size(), 5u);
  EXPECT_EQ(text.substr(text.size() - 5), ";end\n");  // its last packet closed
  std::vector<recording::PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(recordPath, pulses, error)) << error;
  // What decodes is the frames sent before the signal, in order (on the
  // real clock a busy machine may spoil one: that is timing, not this; a
  // frame that came late is sent again, and may then decode twice).
  unsigned last = 0;
  for (const std::string& j : decodedJson(recordPath)) {
    EXPECT_EQ(member(j, "protocol"), "\"remote\"") << j;
    const unsigned code = static_cast<unsigned>(std::stoul(member(j, "code")));
    EXPECT_GE(code, last) << j;
    EXPECT_GE(code, 1u) << j;
    EXPECT_LE(code, 300u) << j;
    last = code;
  }
}

TEST_F(Pulsesend, ASignalInTheMiddleOfASpanRecordsThatSpanUpToTheSignal) {
  // A remote frame, then the line HIGH for a minute: the HIGH begins as the
  // frame's packet is written out, and the signal comes during it.
  RunOptions o;
  o.env = {{"GPIO_RECORD_CLOCK", "real"}};
  const RunResult r = send({"--max-high", "60000000", "--gap", "200", "0", "remote:1", "high:60000000"}, recordPath, o, [&](int pid) {
    EXPECT_TRUE(waitFor([&] { return readFile(recordPath).find(";end") != std::string::npos; }, 30));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  std::vector<recording::PulsePair> pulses, frame;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(recordPath, pulses, error)) << error;
  ASSERT_TRUE(recording::readPulseFile(sent({"--gap", "200", "0", "remote:1"}, "frame.ook"), frame, error)) << error;
  // The frame's lines, then the HIGH cut short: a line of its own. (On the
  // real clock the LOW from the setup to the first HIGH is a line of MARK 0.)
  // A frame that came late is cut and sent again whole: before the HIGH,
  // the frame's lines as they were sent.
  if (!pulses.empty() && pulses.front().mark == 0) pulses.erase(pulses.begin());
  ASSERT_GE(pulses.size(), frame.size() + 1);
  const std::vector<std::string> decoded = decodedJson(recordPath);
  ASSERT_FALSE(decoded.empty());
  for (const std::string& j : decoded) EXPECT_EQ(member(j, "code"), "1") << j;
  EXPECT_GT(pulses.back().mark, 0u);
  EXPECT_LT(pulses.back().mark, 45000000u);
}

TEST_F(Pulsesend, EachStopSignalDrivesTheChipsLineLowAndAnIgnoredOneStaysIgnored) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::remove(chipLog.c_str());
    const RunResult r = run({kPulsesend, kLongSend[0], kLongSend[1], kLongSend[2], kLongSend[3]}, onChip(),
                            [&](int pid) {
                              EXPECT_TRUE(waitFor([&] { return chipLogText().find("set 1") != std::string::npos; }, 30));
                              kill(pid, signal);
                            });
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_LT(r.seconds, 45);
    const std::vector<std::string> log = lines(chipLogText());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "set 0");
  }
  // Started with SIGHUP ignored (nohup), it sends on through a SIGHUP and
  // ends at the SIGTERM after it.
  std::remove(chipLog.c_str());
  RunOptions o = onChip();
  o.wrapper = {"env", "--ignore-signal=HUP"};
  const RunResult r = run({kPulsesend, kLongSend[0], kLongSend[1], kLongSend[2], kLongSend[3]}, o, [&](int pid) {
    EXPECT_TRUE(waitFor([&] { return chipLogText().find("set 1") != std::string::npos; }, 30));
    kill(pid, SIGHUP);
    EXPECT_FALSE(waitFor([&] { return !isAlive(pid); }, 0.3));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(lines(chipLogText()).back(), "set 0");
}

TEST_F(Pulsesend, AWriteThatFailsIsStatusOneWithTheReason) {
  struct Case {
    std::string path;
    std::vector<std::string> wrapper;
    std::string err;
  };
  const std::string capped = dir + "/capped.ook";
  const Case cases[] = {
      // Every write fails, the header's first.
      {"/dev/full", {},
       "pulsesend: GPIO_RECORD: the send goes into the recording /dev/full, not on a line\n"
       "pulsesend: GPIO_RECORD: cannot write /dev/full: No space left on device\n"},
      // The header goes, the frame does not: written only as the send ends.
      {capped, {"prlimit", "--fsize=300", "env", "--ignore-signal=XFSZ"},
       "pulsesend: GPIO_RECORD: the send goes into the recording " + capped + ", not on a line\n"
       "pulsesend: GPIO_RECORD: cannot write " + capped + ": File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunOptions o;
    o.wrapper = c.wrapper;
    const RunResult r = send({"0", "remote:1"}, c.path, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Pulsesend, AChipThatGoesAwayMidwayIsALostLine) {
  RunOptions o = onChip();
  o.env.push_back({"FAKE_GPIOCHIP_GONE_AFTER", "200000"});
  const RunResult r = run({kPulsesend, kLongSend[0], kLongSend[1], kLongSend[2], kLongSend[3]}, o);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "pulsesend: GPIO line 17 of /fake/gpiochip0 lost: the chip went away\n");
}

TEST_F(Pulsesend, AFifoNothingReadsIsRefusedAtOnce) {
  const std::string fifo = dir + "/fifo.ook";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions o;
  o.timeoutSeconds = 20;
  const RunResult r = send({"0", "remote:1"}, fifo, o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pulsesend: GPIO_RECORD: cannot write " + fifo + ": a FIFO that nothing reads\n");
}

// Bytes waiting in a pipe or FIFO, read through its reading end.
int bytesWaiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST_F(Pulsesend, ASigtermEndsASendWhoseFifoReaderStoppedReading) {
  const std::string fifo = dir + "/stalled.ook";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunOptions o;
  o.timeoutSeconds = 30;
  // The reader reads nothing: the FIFO fills, then the send waits for room.
  const RunResult r = send(kLongSend, fifo, o, [&](int pid) {
    EXPECT_TRUE(waitFor([&] { return bytesWaiting(reader) >= 60000; }, 20));
    EXPECT_FALSE(waitFor([&] { return !isAlive(pid); }, 0.3));
    kill(pid, SIGTERM);
  });
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_LT(r.seconds, 25);
  // What reached the FIFO ends at a whole line.
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(reader);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(Pulsesend, AFifoReaderThatGoesAwayMidwayIsAWriteThatFails) {
  const std::string fifo = dir + "/gone.ook";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunOptions o;
  o.timeoutSeconds = 30;
  const RunResult r = send(kLongSend, fifo, o, [&](int) {
    EXPECT_TRUE(waitFor([&] { return bytesWaiting(reader) > 0; }, 20));
    close(reader);
    reader = -1;
  });
  if (reader >= 0) close(reader);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pulsesend: GPIO_RECORD: the send goes into the recording " + fifo + ", not on a line\n"
                   "pulsesend: GPIO_RECORD: cannot write " + fifo + ": Broken pipe\n");
}

TEST_F(Pulsesend, AFileSizeLimitIsAWriteThatFailsAndTheRecordingEndsAtAWholeLine) {
  const std::string capped = dir + "/limited.ook";
  // With the limit's signal left as it comes, and ignored: the same end.
  for (const std::vector<std::string>& wrapper :
       {std::vector<std::string>{"prlimit", "--fsize=300"},
        std::vector<std::string>{"prlimit", "--fsize=300", "env", "--ignore-signal=XFSZ"}}) {
    SCOPED_TRACE(wrapper.size());
    RunOptions o;
    o.wrapper = wrapper;
    const RunResult r = send({"0", "remote:1"}, capped, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pulsesend: GPIO_RECORD: the send goes into the recording " + capped + ", not on a line\n"
                     "pulsesend: GPIO_RECORD: cannot write " + capped + ": File too large\n");
    const std::string text = readFile(capped);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 300u);
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST_F(Pulsesend, OnTheRealClockTheRecordingIsWhatWasSentAndStillDecodes) {
  RunOptions o;
  o.env = {{"GPIO_RECORD_CLOCK", "real"}};
  // A busy machine may make a frame late at every send: then status 1 and
  // why; either way, what was sent is in the recording.
  const std::string file = dir + "/real.ook";
  const RunResult r = send({"--max-high", "600000", "0", "high:500000", "ev1527:10863601"}, file, o);
  EXPECT_TRUE(sentOrLate(r)) << r.status << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(readFile(file).find("on the monotonic clock"), std::string::npos);
  // A busy machine may spoil a repeat or two; those that decode say the code.
  const std::vector<std::string> got = decodedJson(file);
  ASSERT_FALSE(got.empty());
  for (const std::string& j : got) EXPECT_EQ(member(j, "code"), "10863601") << j;
}

TEST_F(Pulsesend, WithoutTheRightToTheRealTimeClassItSaysSoOnceAndSendsAnyway) {
  RunOptions o;
  // As root, as nobody; anyone else has no such right already.
  if (geteuid() == 0) o.wrapper = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  o.env = {{"GPIO_RECORD_CLOCK", "real"}};
  const RunResult r = send({"0", "remote:1"}, "/dev/null", o);
  EXPECT_TRUE(sentOrLate(r)) << r.status << r.err;
  const std::vector<std::string> said = beyondLateness(r.err);
  ASSERT_EQ(said.size(), 2u) << r.err;
  EXPECT_EQ(said[0], "pulsesend: GPIO_RECORD: the send goes into the recording /dev/null, not on a line");
  EXPECT_EQ(said[1].rfind("pulsesend: sending without the real-time FIFO class (Operation not permitted)", 0), 0u)
      << said[1];
  EXPECT_NE(said[1].find(": edges may come late on a busy board"), std::string::npos) << said[1];
  // On the virtual clock there is no timing to keep: nothing to say.
  const RunResult exact = send({"0", "remote:1"}, "/dev/null", RunOptions{{}, {}, o.wrapper, 60, ""});
  EXPECT_EQ(exact.status, 0);
  EXPECT_EQ(exact.err, "pulsesend: GPIO_RECORD: the send goes into the recording /dev/null, not on a line\n");
}

TEST_F(Pulsesend, VerboseSaysForEachItemItsEdgesAndHowLateTheyCame) {
  const RunResult r = send({"-v", "--gap", "5", "0", "raw:500,700", "high:1000"}, recordPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // raw: HIGH 300, LOW 500, HIGH 300, LOW 700, HIGH 300, the 10 ms gap;
  // then 5 ms LOW, and high:1000, which the end's LOW closes.
  EXPECT_EQ(r.err,
            "pulsesend: wiringPi pin 0 is GPIO 17 (BCM), header pin 11: sending on recording to " + recordPath +
                "\n"
            "pulsesend: GPIO_RECORD: the send goes into the recording " + recordPath + ", not on a line\n"
            "pulsesend: sent raw:500,700: 6 edges in 12.1 ms, late by median 0.0 us, p99 0.0 us, max 0.0 us\n"
            "pulsesend: sent high:1000: 2 edges in 1.0 ms, late by median 0.0 us, p99 0.0 us, max 0.0 us\n"
            "pulsesend: sent 2 items: 8 edges in 18.1 ms, late by median 0.0 us, p99 0.0 us, max 0.0 us\n");
}

TEST_F(Pulsesend, HelpListsEveryItemTheStatusesAndTheEnvironment) {
  const RunResult r = run({kPulsesend, "--help"});
  EXPECT_EQ(r.status, 0);
  for (const std::string want : {"Usage: pulsesend [OPTION]... PIN ITEM...", "probe:", "remote:", "nexus:", "ev1527:",
                                 "rcswitch1:", "rcswitch2:", "FILE.ook, FILE.vcd", "--repeat N", "--gap MS", "-v",
                                 "GPIO_RECORD=FILE", "PULSE_SCALE=FACTOR", "  0    sent", "  1    a write",
                                 "  2    usage error", "  255  GPIO setup failed"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want;
}

}  // namespace
