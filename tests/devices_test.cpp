// The devices users own, end to end: Nexus-family sensors and EV1527 /
// rc-switch remotes through pulsegen, pulsecap, codecatch and rtl_433.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

// Adds rtl_433 as an independent reader of the files pulsegen writes, so that an error shared by
// pulsegen and pulsecap would still show.
class Devices : public ReplayTest {
 protected:
  // rtl_433's JSON objects for `recording` with decoder `device`.
  std::vector<std::string> rtl433(const std::string& recording, const std::string& device) {
    // -r reads the recording instead of a radio, -R turns on the one decoder by its number, and -F
    // json writes one object per line.
    const RunResult r = runRtl433(dir, {"-r", recording, "-R", device, "-F", "json"});
    // Not fatal: the lines are returned even after a failure, and the callers stop on an empty
    // list themselves.
    EXPECT_EQ(r.status, 0) << r.err;
    return lines(r.out);
  }
};

// A member of a flat JSON object as text: "171", "-5.3", "\"Nexus-TH\"".
std::string member(const std::string& json, const std::string& key) {
  // The quotes are part of the search, so the key id cannot match inside a longer name. A key that
  // is absent gives an empty string, which the rtl_433 test uses to check that a member is
  // missing.
  const std::string k = "\"" + key + "\"";
  std::size_t at = json.find(k);
  if (at == std::string::npos) return "";
  at = json.find(':', at + k.size());
  // Skips blanks after the colon, so `"id" : 171` and `"id":171` both give 171.
  std::size_t from = json.find_first_not_of(' ', at + 1);
  // The value ends at the first comma or brace, which is why the object must be flat and its
  // strings free of both. String values keep their quotes.
  std::size_t to = json.find_first_of(",}", from);
  std::string v = json.substr(from, to - from);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// Each item is generated as a recording and decoded with every member compared as text, so number
// formatting is checked too: a temperature given as 0 must come back as 0.0.
TEST_F(Devices, EveryFieldAtItsBoundsRoundTripsThroughPulsegenAndTheDecoders) {
  struct Case {
    std::string item;
    std::string json;    // the reading, as pulsecap --decode --json writes it
    std::size_t lines;   // how many: one Nexus reading, a remote's repeats after the first
  };
  // A nexus item without its fifth value reads back as battery_ok 1. Of the remote codes, 11184810
  // and 5592405 are the alternating patterns 0xAAAAAA and 0x555555, while 1 and 8388608 set only
  // the last and only the first of 24 bits. For ev1527, 16777215 splits into 1048575 * 16 + 15.
  const Case cases[] = {
      {"nexus:0,1,-50.0,0,0", "{\"protocol\":\"nexus\",\"id\":0,\"battery_ok\":0,\"channel\":1,\"temperature\":-50.0,\"humidity\":0}", 1},
      {"nexus:255,4,70.0,100", "{\"protocol\":\"nexus\",\"id\":255,\"battery_ok\":1,\"channel\":4,\"temperature\":70.0,\"humidity\":100}", 1},
      {"nexus:171,2,-5.3,64", "{\"protocol\":\"nexus\",\"id\":171,\"battery_ok\":1,\"channel\":2,\"temperature\":-5.3,\"humidity\":64}", 1},
      {"nexus:1,3,-0.1,1,1", "{\"protocol\":\"nexus\",\"id\":1,\"battery_ok\":1,\"channel\":3,\"temperature\":-0.1,\"humidity\":1}", 1},
      {"nexus:128,1,0,99", "{\"protocol\":\"nexus\",\"id\":128,\"battery_ok\":1,\"channel\":1,\"temperature\":0.0,\"humidity\":99}", 1},
      {"ev1527:0", "{\"protocol\":\"ev1527\",\"code\":0,\"id\":0,\"data\":0}", 9},
      {"ev1527:16777215", "{\"protocol\":\"ev1527\",\"code\":16777215,\"id\":1048575,\"data\":15}", 9},
      {"ev1527:10863601", "{\"protocol\":\"ev1527\",\"code\":10863601,\"id\":678975,\"data\":1}", 9},
      {"rcswitch2:0", "{\"protocol\":\"rcswitch2\",\"code\":0}", 9},
      {"rcswitch2:16777215", "{\"protocol\":\"rcswitch2\",\"code\":16777215}", 9},
      {"rcswitch3:11184810", "{\"protocol\":\"rcswitch3\",\"code\":11184810}", 9},
      {"rcswitch4:5592405", "{\"protocol\":\"rcswitch4\",\"code\":5592405}", 9},
      {"rcswitch5:1", "{\"protocol\":\"rcswitch5\",\"code\":1}", 9},
      {"rcswitch6:8388608", "{\"protocol\":\"rcswitch6\",\"code\":8388608}", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::vector<std::string> got = decodedJson(generate("bounds.ook", {"high:500000", c.item}));
    // Compares the whole output, so a missing repeat, an extra one or a line from another protocol
    // fails as well as a wrong value.
    EXPECT_EQ(got, std::vector<std::string>(c.lines, c.json));
  }
}

TEST_F(Devices, PulsegenRefusesValuesOutsideTheFieldsWithTheReasonAndWritesNothing) {
  struct Case {
    std::string item, reason;
  };
  // Most rows lie one step outside a limit. The CODE limit follows BITS: 4096 would fit the usual
  // 24 bits, but with 12 the largest code is 2^12 - 1 = 4095. Other rows cover a second decimal, a
  // missing value and a sign where none is allowed.
  const Case cases[] = {
      {"nexus:256,1,0,0", "ID 256 is outside 0..255"},
      {"nexus:1,0,0,0", "CHANNEL 0 is outside 1..4"},
      {"nexus:1,5,0,0", "CHANNEL 5 is outside 1..4"},
      {"nexus:1,1,70.1,0", "TEMPERATURE 70.1 is outside -50.0..70.0"},
      {"nexus:1,1,-50.1,0", "TEMPERATURE -50.1 is outside -50.0..70.0"},
      {"nexus:1,1,5.25,0", "TEMPERATURE '5.25' is not a number with at most one decimal"},
      {"nexus:1,1,5,101", "HUMIDITY 101 is outside 0..100"},
      {"nexus:1,1,5,50,2", "BATTERY 2 is outside 0..1"},
      {"nexus:1,1,5", "want nexus:ID,CHANNEL,TEMPERATURE,HUMIDITY[,BATTERY]"},
      {"ev1527:16777216", "CODE 16777216 is outside 0..16777215"},
      {"ev1527:-1", "CODE '-1' is not a whole number"},
      {"rcswitch2:4096,12", "CODE 4096 is outside 0..4095"},
      {"rcswitch2:1,33", "BITS '33' is not 12..32"},
      {"rcswitch2:1,11", "BITS '11' is not 12..32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // The valid probe item comes first on purpose: the empty output shows that pulsegen checks all
    // its items before it writes any, so a refusal never leaves half a recording behind.
    const RunResult r = run({kPulsegen, "probe:1,1,1", c.item});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

TEST_F(Devices, AMixedFileDecodesEachFrameAsSentAndNothingElse) {
  // All four kinds back to back, with noise before each packet, twice over
  // with other values.
  const std::string line =
      generate("mixed.ook", {"--noise", "8", "--seed", "11", "--gap", "3000", "probe:21,1,5", "nexus:171,2,-5.3,64",
                             "remote:4242", "ev1527:10863601", "nexus:7,1,23.4,0,0", "probe:3,0,7",
                             "ev1527:42", "remote:67108863"});
  // Expected readings are spelled out by hand in the order sent. A nexus packet gives one line
  // however many repeats agree, while each ev1527 packet gives nine.
  const std::string nexus1 = "{\"protocol\":\"nexus\",\"id\":171,\"battery_ok\":1,\"channel\":2,\"temperature\":-5.3,\"humidity\":64}";
  const std::string nexus2 = "{\"protocol\":\"nexus\",\"id\":7,\"battery_ok\":0,\"channel\":1,\"temperature\":23.4,\"humidity\":0}";
  const std::string ev1 = "{\"protocol\":\"ev1527\",\"code\":10863601,\"id\":678975,\"data\":1}";
  // 42 is 2 * 16 + 10, hence id 2 and data 10.
  const std::string ev2 = "{\"protocol\":\"ev1527\",\"code\":42,\"id\":2,\"data\":10}";
  std::vector<std::string> expected{"{\"protocol\":\"probe\",\"temperature\":21,\"positive\":1,\"code\":5}", nexus1,
                                    "{\"protocol\":\"remote\",\"code\":4242}"};
  expected.insert(expected.end(), 9, ev1);
  expected.push_back(nexus2);
  // The item probe:3,0,7 has 0 as its sign value, so the 3 reads as -3.
  expected.push_back("{\"protocol\":\"probe\",\"temperature\":-3,\"positive\":0,\"code\":7}");
  expected.insert(expected.end(), 9, ev2);
  expected.push_back("{\"protocol\":\"remote\",\"code\":67108863}");
  // Order matters in this comparison: noise decoded as a frame, or a frame read under a second
  // protocol, would add a line and fail.
  EXPECT_EQ(decodedJson(line), expected);

  // The analysis's counts agree: every other protocol decodes nothing.
  const RunResult a = run({kPulsecap, "--analyze", line});
  ASSERT_EQ(a.status, 0) << a.err;
  std::map<std::string, std::string> counts;
  for (const std::string& l : lines(a.out)) {
    // A summary line has the form "name (windows): N frames decoded, ...". Requiring both marks
    // skips other lines, and testing them first means that l[0] is never reached on an empty line.
    // Indented detail lines are skipped too.
    const std::size_t paren = l.find(" (");
    const std::size_t colon = l.find("): ");
    if (paren == std::string::npos || colon == std::string::npos || l[0] == ' ') continue;
    const std::size_t comma = l.find(" decoded", colon);
    // The 3 steps over "): ", so what is kept is the text between it and " decoded", such as "18
    // frames".
    counts[l.substr(0, paren)] = l.substr(colon + 3, comma - colon - 3);
  }
  // The maps must match in full, so a protocol missing here must have no summary line of its own.
  // That is the case for rcswitch1, whose windows are ev1527's. The 18 frames are the nine of each
  // ev1527 packet.
  const std::map<std::string, std::string> want{
      {"probe", "2 frames"},     {"remote", "2 frames"},    {"nexus", "2 frames"},     {"ev1527", "18 frames"},
      {"rcswitch2", "0 frames"}, {"rcswitch3", "0 frames"}, {"rcswitch4", "0 frames"}, {"rcswitch5", "0 frames"},
      {"rcswitch6", "0 frames"}};
  EXPECT_EQ(counts, want) << a.out;
  EXPECT_NE(a.out.find("nexus (sync 3500\u20134500, mark 350\u2013650, short 750\u20131250, long 1750\u20132250): 2 frames "
                       "decoded, 0 attempts failed, 22 repeats (a reading counts once 2 frames in a row agree"),
            std::string::npos)
      << a.out;
}

TEST_F(Devices, ANexusFrameBreakingARuleIsRefusedAndTheAnalysisAndNearMissesSayWhich) {
  // Nexus frames sent as raw gaps after 500 us marks: id 1, battery 1,
  // channel 1, temperature, constant, humidity as given.
  auto frame = [](unsigned temperatureTenths, unsigned constant, unsigned humidity) {
    // Places the fields by hand in a 36-bit frame: id from bit 28, battery at 27, channel at 24
    // and 25, temperature from 12, constant from 8, humidity from 0. The channel bits stay 0,
    // which reads as channel 1. Raw gaps are needed because a nexus item out of range is refused
    // by pulsegen, as the test above shows.
    const unsigned long long bits = (1ull << 28) | (1ull << 27) | (static_cast<unsigned long long>(temperatureTenths & 0xfff) << 12) |
                                    (constant << 8) | humidity;
    // The 4000 us gap is the sync. The 36 bits follow from the highest down, 2000 us for a 1 and
    // 1000 us for a 0, each at the middle of its window.
    std::string item = "raw:4000";
    for (int i = 35; i >= 0; --i) item += (bits >> i) & 1 ? ",2000" : ",1000";
    return item;
  };
  struct Case {
    std::string item, rule;
  };
  // Each row breaks one rule and keeps the others, so the reason reported is not in doubt. 0x1000
  // - 501 = 3595 is -501 in 12-bit two's complement, one tenth below the limit.
  const Case cases[] = {
      {frame(50, 14, 40), "frame refused: constant 14, not 15"},
      {frame(50, 15, 101), "frame refused: humidity 101 %, over 100"},
      {frame(701, 15, 40), "frame refused: temperature 70.1 C, over 70.0"},
      {frame(0x1000 - 501, 15, 40), "frame refused: temperature -50.1 C, under -50.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Three repeats, so the analysis must report three failed attempts: agreement between repeats
    // does not rescue a frame that breaks a rule.
    const std::string line = generate("bad.ook", {"--high", "500", "--repeat", "3", "--gap", "3000", c.item});
    const RunResult a = run({kPulsecap, "--analyze", line});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("nexus (sync 3500\u20134500, mark 350\u2013650, short 750\u20131250, long 1750\u20132250): 0 "
                         "frames decoded, 3 attempts failed"),
              std::string::npos)
        << a.out;
    EXPECT_NE(a.out.find(": " + c.rule + "\n"), std::string::npos) << a.out;

    RunOptions o = replay(line);
    // Pulse lengths are taken from the edges' own times instead of by polling, so the replay hands
    // the decoder the lengths that were recorded.
    o.env.push_back({"GPIO_TIMING", "edge"});
    const RunResult v = run({kPulsecap, "0", "--decode", "-v"}, o);
    EXPECT_EQ(v.status, 0) << v.err;
    // A refused frame leaves standard output empty. The near miss goes to standard error, so -v
    // does not disturb a reader of the decoded lines.
    EXPECT_EQ(v.out, "");
    EXPECT_NE(v.err.find(" nexus near miss: " + c.rule), std::string::npos) << v.err;
  }
  // The same frame with the rules kept decodes, once confirmed.
  const std::string good = generate("good.ook", {"--high", "500", "--repeat", "3", "--gap", "3000", frame(50, 15, 40)});
  // The control case: the same hand-built frame with constant 15 decodes, so the refusals above
  // come from the rules and not from the raw timing. Three agreeing repeats give one line.
  EXPECT_EQ(decodedJson(good), std::vector<std::string>{"{\"protocol\":\"nexus\",\"id\":1,\"battery_ok\":1,\"channel\":1,"
                                                        "\"temperature\":5.0,\"humidity\":40}"});
}

TEST_F(Devices, ANexusReadingCountsOnlyOnceTwoRepeatsInARowAgree) {
  // One frame alone never counts; two agreeing do, once.
  EXPECT_EQ(decodedJson(generate("one.ook", {"--repeat", "1", "nexus:9,1,1.0,10"})), std::vector<std::string>{});
  // The second frame confirms the first, and the pair gives a single line, not one for each.
  EXPECT_EQ(decodedJson(generate("two.ook", {"--repeat", "2", "nexus:9,1,1.0,10"})),
            std::vector<std::string>{
                "{\"protocol\":\"nexus\",\"id\":9,\"battery_ok\":1,\"channel\":1,\"temperature\":1.0,\"humidity\":10}"});
  // The analysis still shows the lone frame with its values, so a sensor heard once can be told
  // from one not heard at all.
  const RunResult a = run({kPulsecap, "--analyze", generate("one.ook", {"--repeat", "1", "nexus:9,1,1.0,10"})});
  EXPECT_NE(a.out.find("unconfirmed: id 9, battery ok 1, channel 1, temperature 1.0 C, humidity 10 % (waits for a "
                       "repeat that agrees)"),
            std::string::npos)
      << a.out;
}

TEST_F(Devices, Rtl433ReadsPulsegensNexusFramesAsTheSameSensorWithTheSameValues) {
  struct Case {
    std::string item, id, channel, battery, temperature, humidity;
  };
  // The expected texts are rtl_433's, which writes temperatures with three decimals. The first row
  // goes below zero, the second and third reach the temperature limits, and the second has battery
  // 0 as well.
  const Case cases[] = {{"nexus:171,2,-5.3,64", "171", "2", "1", "-5.300", "64"},
                        {"nexus:0,1,-50.0,0,0", "0", "1", "0", "-50.000", "0"},
                        {"nexus:255,3,70.0,100", "255", "3", "1", "70.000", "100"},
                        {"nexus:66,1,21.7,45", "66", "1", "1", "21.700", "45"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string file = generate("nexus.ook", {c.item});
    // rtl_433 may report every repeat, so each object is checked, whereas pulsecap below must give
    // exactly one reading.
    const std::vector<std::string> seen = rtl433(file, "19");
    ASSERT_FALSE(seen.empty());
    for (const std::string& o : seen) {
      // A sensor that sends humidity 0 has none: rtl_433 names it Nexus-T.
      EXPECT_EQ(member(o, "model"), c.humidity == "0" ? "\"Nexus-T\"" : "\"Nexus-TH\"") << o;
      EXPECT_EQ(member(o, "id"), c.id) << o;
      EXPECT_EQ(member(o, "channel"), c.channel) << o;
      EXPECT_EQ(member(o, "battery_ok"), c.battery) << o;
      EXPECT_EQ(member(o, "temperature_C"), c.temperature) << o;
      // With humidity 0 the member must be absent from rtl_433's object, which member() returns as
      // an empty text. pulsecap does write it, as 0, and is checked for that below.
      EXPECT_EQ(member(o, "humidity"), c.humidity == "0" ? "" : c.humidity) << o;
    }
    // And pulsecap reads the same values from the same file.
    const std::vector<std::string> ours = decodedJson(file);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(member(ours[0], "id"), c.id);
    EXPECT_EQ(member(ours[0], "channel"), c.channel);
    EXPECT_EQ(member(ours[0], "humidity"), c.humidity);
    // Compared as numbers, because the texts differ: rtl_433 writes -5.300 where pulsecap writes
    // -5.3.
    EXPECT_EQ(std::stod(member(ours[0], "temperature")), std::stod(c.temperature));
  }
}

TEST_F(Devices, Rtl433ReadsPulsegensEv1527FramesAsTheSameRemote) {
  // rtl_433's generic EV1527 decoder takes a period of about 464 us: the
  // frames of such a remote, our receivers scaled to it.
  for (unsigned long code : {10863601ul, 0x0102A5ul, 0xFFFEFDul}) {
    SCOPED_TRACE(code);
    // 1.33 times the nominal 350 us gives 465.5 us, close to the period rtl_433 expects.
    const std::string file = generate("ev.ook", {"--clock-scale", "1.33", "ev1527:" + std::to_string(code)});
    const std::vector<std::string> seen = rtl433(file, "30");
    ASSERT_FALSE(seen.empty());
    for (const std::string& o : seen) {
      EXPECT_EQ(member(o, "model"), "\"Generic-Remote\"") << o;
      // The two programs split the 24 bits differently. For 0xA5C3F1 rtl_433 gives id 0xA5C3 =
      // 42435 and cmd 0xF1 = 241, while pulsecap gives id 0xA5C3F = 678975 and data 1. The full
      // code is the same in both.
      EXPECT_EQ(member(o, "id"), std::to_string(code >> 8)) << o;  // its house code: the first 16 bits
      EXPECT_EQ(member(o, "cmd"), std::to_string(code & 0xff)) << o;
    }
    // The scale passed here has to match the sender's, since the receivers' windows are set for
    // the nominal widths.
    const std::vector<std::string> ours = decodedJson(file, "1.33");
    ASSERT_FALSE(ours.empty());
    for (const std::string& o : ours) {
      EXPECT_EQ(member(o, "code"), std::to_string(code));
      EXPECT_EQ(member(o, "id"), std::to_string(code >> 4));
      EXPECT_EQ(member(o, "data"), std::to_string(code & 0xf));
    }
  }
}

TEST_F(Devices, CodecatchWithAProtocolCatchesAnotherRemotesCode) {
  struct Case {
    std::string protocol, item, out;
  };
  const Case cases[] = {{"ev1527", "ev1527:10863601", "10863601\n"},
                        {"rcswitch1", "rcswitch1:16777215", "16777215\n"},
                        {"rcswitch2", "rcswitch2:12345", "12345\n"},
                        {"rcswitch3", "rcswitch3:1", "1\n"},
                        {"rcswitch4", "rcswitch4:5592405", "5592405\n"},
                        {"rcswitch5", "rcswitch5:8388608", "8388608\n"},
                        // The name in any case of its letters.
                        {"EV1527", "ev1527:10863601", "10863601\n"},
                        {"RcSwitch2", "rcswitch2:12345", "12345\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    const std::string file = generate("code.ook", {"high:500000", c.item});
    const RunResult r = run({kCodecatch, "--protocol", c.protocol, "0"}, replay(file));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Without the option, codecatch listens for the remote's frames alone.
  const std::string ev = generate("ev.ook", {"high:500000", "ev1527:10863601"});
  const RunResult plain = run({kCodecatch, "0"}, replay(ev));
  EXPECT_EQ(plain.status, 3) << plain.err;
  EXPECT_EQ(plain.out, "");
  // Names that are not a remote's protocol codecatch can read: usage errors.
  for (const std::string name : {"nexus", "probe", "remote", "rcswitch6", "bogus"}) {
    const RunResult r = run({kCodecatch, "--protocol", name, "0"}, replay(ev));
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "");
  }
  // A settings file's CR is shown escaped, not raw.
  const RunResult cr = run({kCodecatch, "--protocol", "ev1527\r", "0"}, replay(ev));
  EXPECT_EQ(cr.status, 2);
  EXPECT_NE(cr.err.find("--protocol: 'ev1527\\x0d' is not a remote's protocol"), std::string::npos) << cr.err;
  // The option without its name or its pin is never read as a pin: no
  // code caught on pin 0 and a status that says it was.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--protocol"}, {"--protocol", "ev1527"}, {"--protocol=ev1527", "0"}}) {
    std::vector<std::string> argv{kCodecatch};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv, replay(ev));
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: codecatch --protocol NAME PIN"), std::string::npos) << r.err;
  }
}

// A remote repeats its frame as long as the key is held: codecatch
// --protocol listens through the burst for its first good repeat, where a
// repeat spoilt by jitter or noise used to end its one attempt with status 3.
// A burst with no good repeat still ends the attempt, once it is over.
TEST_F(Devices, CodecatchWithAProtocolListensThroughTheBurstForAGoodRepeat) {
  // One LOW of the second repeat spoilt: a length no window takes.
  std::vector<std::string> held =
      lines(readFile(generate("burst.ook", {"--repeat", "10", "high:500000", "ev1527:10863601", "high:1500000"})));
  std::vector<std::size_t> spans;
  for (std::size_t i = 0; i < held.size(); ++i)
    if (!held[i].empty() && held[i][0] != ';') spans.push_back(i);
  ASSERT_GT(spans.size(), 200u);
  std::string& spoiled = held[spans[spans.size() / 10 + 20]];  // in the second repeat, the first heard
  spoiled = spoiled.substr(0, spoiled.find(' ')) + " 5000";
  std::string text;
  for (const std::string& line : held) text += line + "\n";
  writeFile(dir + "/spoilt.ook", text);
  struct Case {
    std::string name, file;
    int status;
    std::string out;
    std::string protocol = "ev1527";
  };
  const Case cases[] = {
      {"a repeat spoilt", dir + "/spoilt.ook", 0, "10863601\n"},
      // A 28-bit code with jitter and noise: a repeat whose 25th LOW jitter
      // pushed just below the short window is no 24-bit frame; no repeat
      // is, and no code was sent at 24 bits.
      {"a longer code", generate("longer.ook", {"--seed", "1", "--noise-model", "receiver", "--noise", "100", "--jitter",
                                                "30", "--repeat", "10", "high:600000", "rcswitch1:268435453,28"}),
       3, "", "rcswitch1"},
      // Noise with long LOWs before the burst: a lock lookalike opens an
      // attempt that fails; the burst after it is still heard.
      {"noise before", generate("noisy.ook", {"--seed", "1", "--noise", "30", "--noise-range", "30,15000", "--repeat", "10",
                                              "high:1000000", "ev1527:10863601", "high:1500000"}),
       0, "10863601\n"},
      {"jitter", generate("jitter.ook", {"--seed", "12", "--jitter", "25", "--repeat", "10", "high:1000000",
                                         "ev1527:10863601", "high:1500000"}),
       0, "10863601\n"},
      // Every repeat spoilt, then silence: no code, and the attempt ends.
      {"no good repeat", generate("bad.ook", {"--seed", "2", "--jitter", "400", "--repeat", "3", "high:1000000",
                                              "ev1527:10863601", "high:2500000"}),
       3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run({kCodecatch, "--protocol", c.protocol, "0"}, replay(c.file));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Devices, ACodeLongerThanTheReceiversIsNotReadAsItsFirstBits) {
  // A 32-bit rc-switch code, listened for at 24 bits: no code at all, never
  // its first 24 bits, and the length heard said.
  struct Case {
    std::string protocol, item, err;
  };
  const Case cases[] = {
      {"rcswitch2", "rcswitch2:2779096485,32",
       "codecatch: no code received: a code of 32 bits came, where rcswitch2 codes have 24\n"},
      {"rcswitch4", "rcswitch4:16777217,25",
       "codecatch: no code received: a code of 25 bits came, where rcswitch4 codes have 24\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string longer =
        generate("longer.ook", {"--noise", "4", "--jitter", "30", "--seed", "7", "high:1000000", c.item});
    const RunResult r = run({kCodecatch, "--protocol", c.protocol, "0"}, replay(longer));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(withoutSchedulerLine(r.err), c.err);
  }
  const std::string file = generate("long.ook", {"high:1000000", "rcswitch2:2779096485,32"});
  const RunResult caught = run({kCodecatch, "--protocol", "rcswitch2", "0"}, replay(file));
  EXPECT_EQ(caught.out, "");
  EXPECT_EQ(caught.status, 3) << caught.err;
  RunOptions o = replay(file);
  const RunResult live = run({kPulsecap, "0", "--decode", "--json"}, o);
  EXPECT_EQ(live.out, "");
  const RunResult a = run({kPulsecap, "--analyze", file});
  EXPECT_NE(a.out.find("the frame runs on past its 24 bits"), std::string::npos) << a.out;
}

TEST_F(Devices, TheAnalysisOfManyFramesTakesTimeInProportionToThem) {
  // A protocol whose sync is a HIGH of the line (rcswitch6, inverted) once
  // kept an attempt open at every LOW the scale search gave it, for ever:
  // the analysis of a remote's 400 frames took seconds, of 1000 near an
  // hour. Now each attempt ends, and a thousand frames take moments.
  const std::string many = generate("many.ook", {"--repeat", "1000", "--gap", "20000", "remote:1"});
  RunOptions o;
  // Bounds the run, so analysis time that grows much faster than the number of frames shows up as
  // a failure here.
  o.timeoutSeconds = 120;
  const RunResult r = run({kPulsecap, "--analyze", many}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // All 1000 frames must be counted, so the time cannot be saved by giving up on part of the
  // recording.
  EXPECT_NE(r.out.find("remote (lock 2700\u20132800, short 181\u2013419, long 1281\u20131479): 1000 frames decoded"),
            std::string::npos);
}

}  // namespace
