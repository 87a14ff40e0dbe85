// pulsecap end to end: what it records from a line (replayed here, and in
// the guest of make vm-check from a real kernel's GPIO), and what it tells of
// a recording.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "protocols/probe.h"
#include "protocols/protocol_list.h"
#include "protocols/remote.h"
#include "recording/recording_file.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

class Pulsecap : public ReplayTest {
 protected:
  // What thermowatch and codecatch print for a recording, on the virtual clock.
  std::string heard(const std::string& recording) {
    RunOptions o = replay(recording);
    o.env.push_back({"PATH", fakePhpPath()});
    return run({kThermowatch, "s.php", "0"}, o).out + run({kCodecatch, "0"}, o).out;
  }
  RunResult analyze(const std::string& recording, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{kPulsecap, "--analyze", recording};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run(argv);
  }
};

TEST_F(Pulsecap, ARecordingOfTheLineDecodesAsTheLineDid) {
  const std::string line = generate("line.ook", {"--noise", "10", "--jitter", "30", "--gap", "3500000",
                                                 "high:500000", "remote:4242", "probe:21,1,5",
                                                 "raw:2725,1000,1852", "probe:3,0,7"});
  for (const char* timing : {"edge", "poll"}) {
    SCOPED_TRACE(timing);
    const std::string recorded = dir + "/recorded-" + timing + ".ook";
    RunOptions o = replay(line);
    o.env.push_back({"GPIO_TIMING", timing});
    const RunResult r = run({kPulsecap, "0", "-o", recorded}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no status line: standard error is no terminal
    const std::string text = readFile(recorded);
    EXPECT_EQ(text.rfind(";pulse data\n;version 1\n;timescale 1us\n;created ", 0), 0u) << text;
    EXPECT_NE(text.find(";recorded by pulsecap from replay of " + line + ", " + timing + " timing\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), ";end\n");
    EXPECT_EQ(heard(recorded), heard(line));
  }
  // Timed by edges, the recording is the line's own, pulse for pulse.
  std::vector<recording::PulsePair> sent, got;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(line, sent, error));
  ASSERT_TRUE(recording::readPulseFile(dir + "/recorded-edge.ook", got, error));
  ASSERT_GE(got.size(), sent.size());
  got.resize(sent.size());
  EXPECT_EQ(got, sent);
}

TEST_F(Pulsecap, StopsAfterTheTimeGivenOrAtASignalWithTheFileWhole) {
  // -t on the virtual clock: exactly two seconds of a silent line.
  const std::string silence = generate("silence.ook", {"high:3600000000"});
  RunOptions o = replay(silence);
  o.env.push_back({"GPIO_TIMING", "edge"});
  const RunResult t = run({kPulsecap, "0", "-t", "2"}, o);
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find(";ook 1 pulses\n2000000 0\n;end\n"), std::string::npos) << t.out;
  // Two hours of three: split where a line would pass an hour, and replayable.
  RunOptions hoursLong = replay(generate("three-hours.ook", {"high:3600000000", "high:3600000000",
                                                             "high:3600000000"}));
  hoursLong.env.push_back({"GPIO_TIMING", "edge"});
  const std::string longer = dir + "/two-hours.ook";
  writeFile(longer, run({kPulsecap, "0", "-t", "7300"}, hoursLong).out);
  std::vector<recording::PulsePair> hours;
  std::string why;
  ASSERT_TRUE(recording::readPulseFile(longer, hours, why)) << why;
  std::uint64_t total = 0;
  for (const recording::PulsePair& p : hours) total += p.mark + p.space;
  EXPECT_EQ(total, 7300000000u);

  // SIGINT and SIGTERM on the real clock, while it records noise.
  const std::string noise = generate("noise.ook", {"--noise", "5000", "--repeat", "2", "raw:100"});
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string recorded = dir + "/stopped.ook";
    std::remove(recorded.c_str());
    RunOptions real;
    real.env = {{"GPIO_REPLAY", noise}, {"GPIO_TIMING", "edge"}};
    const RunResult r = run({kPulsecap, "0", "-o", recorded}, real, [&](int pid) {
      waitFor([&] { return readFile(recorded).find(";end") != std::string::npos; }, 20);
      kill(pid, sig);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<recording::PulsePair> pulses;
    std::string error;
    EXPECT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
    const std::string text = readFile(recorded);
    EXPECT_EQ(text.substr(text.size() - 5), ";end\n");
    EXPECT_GT(pulses.size(), 100u);
  }
}

TEST_F(Pulsecap, PollingAVirtualClockReplayStopsAtTheFirstCheckPastTheTimeGiven) {
  // Polling looks at the time every 1024th poll, a microsecond a poll on the
  // virtual clock, one poll after listening began: a silent line of an hour
  // stops at the first such look past -t, though its steady level is
  // worked out at once rather than polled.
  const std::string silence = generate("silence.ook", {"high:3600000000"});
  RunOptions o = replay(silence);
  o.env.push_back({"GPIO_TIMING", "poll"});
  for (unsigned seconds : {1u, 2u, 7u}) {
    SCOPED_TRACE(seconds);
    const RunResult t = run({kPulsecap, "0", "-t", std::to_string(seconds)}, o);
    EXPECT_EQ(t.status, 0) << t.err;
    const std::uint64_t span = (seconds * 1000000ull + 1023) / 1024 * 1024 + 1;
    EXPECT_NE(t.out.find(";ook 1 pulses\n" + std::to_string(span) + " 0\n;end\n"), std::string::npos) << t.out;
  }
}

TEST_F(Pulsecap, ALimitPastWhatTheClockCountsIsNone) {
  // The longest -t taken, in edge timing on the virtual clock: the whole
  // replay is recorded, its frame and the second of HIGH after it.
  const std::string line = generate("line.ook", {"high:1000000", "remote:5", "high:1000000"});
  std::vector<recording::PulsePair> sent;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(line, sent, error)) << error;
  for (const char* seconds : {"18446744074", "31536000000"}) {
    SCOPED_TRACE(seconds);
    RunOptions o = replay(line);
    o.env.push_back({"GPIO_TIMING", "edge"});
    const RunResult r = run({kPulsecap, "0", "-t", seconds}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string recorded = dir + "/long-limit.ook";
    writeFile(recorded, r.out);
    std::vector<recording::PulsePair> got;
    ASSERT_TRUE(recording::readPulseFile(recorded, got, error)) << error;
    ASSERT_GE(got.size(), sent.size()) << r.out;
    got.resize(sent.size());
    EXPECT_EQ(got, sent);
  }
}

TEST_F(Pulsecap, APacketEndsAtALowOfATenthOfASecondOrAtItsThousandAndTwentyFourthLine) {
  // What pulsecap writes of a line, timed by edges on the virtual clock, so
  // every length is exact: the body of the file after its header.
  auto recorded = [&](const std::vector<std::string>& items) {
    RunOptions o = replay(generate("line.ook", items));
    o.env.push_back({"GPIO_TIMING", "edge"});
    const RunResult r = run({kPulsecap, "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(r.out.find(";ook"));
  };
  // A LOW one microsecond short of 100 ms goes on; one of 100 ms ends it.
  EXPECT_EQ(recorded({"high:500", "low:99999", "high:500", "low:100000", "high:500", "low:10", "high:500"}),
            ";ook 2 pulses\n500 99999\n500 100000\n;end\n"
            ";ook 2 pulses\n500 10\n500 0\n;end\n");
  // 1030 short LOW pulses, none long: 1024 lines, then the rest.
  std::string raw = "raw:300";
  for (int k = 1; k < 1029; ++k) raw += ",300";
  const std::string body = recorded({"--gap", "300", raw});
  std::vector<std::string> packets;
  for (const std::string& line : lines(body))
    if (line.rfind(";ook", 0) == 0) packets.push_back(line);
  EXPECT_EQ(packets, (std::vector<std::string>{";ook 1024 pulses", ";ook 6 pulses"}));
  // One LOW longer than the others in the packet's last 256 lines, shorter
  // than any protocol's longest window: the packet ends after it.
  std::string longer = "raw:300";
  for (int k = 1; k < 1029; ++k) longer += k == 899 ? ",2000" : k == 700 ? ",2500" : ",300";
  packets.clear();
  for (const std::string& line : lines(recorded({"--gap", "300", longer})))
    if (line.rfind(";ook", 0) == 0) packets.push_back(line);
  EXPECT_EQ(packets, (std::vector<std::string>{";ook 900 pulses", ";ook 130 pulses"}));
}

TEST_F(Pulsecap, Rtl433FindsEveryFrameOfALongRecording) {
  // Remote frames, far more lines than one packet takes, and no LOW of a
  // tenth of a second between them: each after 500 noise pulses and 20 ms
  // (a LOW no frame holds), or 5 ms apart (shorter than the longest window
  // of all, so only the longest LOW of a packet's tail is a place to cut).
  struct Case {
    std::vector<std::string> items;
    std::size_t frames;
  };
  const Case cases[] = {
      {{"--noise", "500", "--gap", "20000", "--repeat", "100", "remote:5"}, 100},
      {{"--gap", "5000", "--repeat", "60", "remote:5"}, 60},
      {{"--noise", "20", "--seed", "3", "--gap", "5000", "--repeat", "60", "remote:5"}, 60},
      {{"--noise", "100", "--jitter", "30", "--gap", "5000", "--repeat", "60", "remote:5"}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items[c.items.size() - 4] + " " + c.items[c.items.size() - 3]);
    const std::string line = generate("long.ook", c.items);
    RunOptions o = replay(line);
    o.env.push_back({"GPIO_TIMING", "edge"});
    const RunResult r = run({kPulsecap, "0"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string recorded = dir + "/recorded.ook";
    writeFile(recorded, r.out);
    // No packet over rtl_433's 1200 lines.
    for (const std::string& l : lines(r.out)) {
      unsigned n = 0;
      if (std::sscanf(l.c_str(), ";ook %u pulses", &n) == 1) {
        EXPECT_LE(n, 1024u) << l;
      }
    }
    auto frames = [&](const std::string& file) {
      const RunResult d = runRtl433(dir, {"-r", file, "-X", "n=r,m=OOK_PPM,s=300,l=1380,g=2000,r=6000,bits>=30"});
      const std::string text = d.out + d.err;
      std::size_t n = 0;
      for (std::size_t at = 0; (at = text.find("{64}5555555555566555", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    EXPECT_EQ(frames(line), c.frames);
    EXPECT_EQ(frames(recorded), c.frames);
  }
}

// Frames as (protocol, values) from the analysis, in time order:
// "probe 21 1 5", "remote 4242".
std::vector<std::string> analyzedFrames(const std::string& analysis) {
  std::vector<std::pair<double, std::string>> timed;
  std::string protocol;
  for (const std::string& line : lines(analysis)) {
    if (line.rfind("probe (", 0) == 0) protocol = "probe";
    if (line.rfind("remote (", 0) == 0) protocol = "remote";
    double at = 0;
    unsigned t = 0, p = 0, c = 0, code = 0;
    if (std::sscanf(line.c_str(), "  at %lf s: decoded: temperature %u C, positive %u, probe code %u", &at, &t, &p,
                    &c) == 4)
      timed.push_back({at, "probe " + std::to_string(t) + " " + std::to_string(p) + " " + std::to_string(c)});
    else if (protocol == "remote" && std::sscanf(line.c_str(), "  at %lf s: decoded: code %u", &at, &code) == 2)
      timed.push_back({at, "remote " + std::to_string(code)});
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> frames;
  for (const auto& f : timed) frames.push_back(f.second);
  return frames;
}

TEST_F(Pulsecap, DecodesEveryFrameAsItArrivesInWordsOrAsJsonLines) {
  // Probe and remote frames with noise, one broken, a probe between two
  // remotes: what the analysis lists, in order, in both forms.
  const std::string line = generate("mixed.ook", {"--noise", "8", "--seed", "5", "--gap", "200000",
                                                  "remote:4242", "probe:21,1,5", "remote:77",
                                                  "raw:2725,1000,1801", "probe:3,0,7", "remote:67108863"});
  const std::vector<std::string> expected = analyzedFrames(analyze(line).out);
  ASSERT_EQ(expected, (std::vector<std::string>{"remote 4242", "probe 21 1 5", "remote 77", "probe 3 0 7",
                                                "remote 67108863"}));
  RunOptions o = replay(line);
  o.env.push_back({"GPIO_TIMING", "edge"});  // the analysis's exact timing

  const RunResult words = run({kPulsecap, "0", "--decode"}, o);
  EXPECT_EQ(words.status, 0) << words.err;
  EXPECT_EQ(words.err, "");
  std::vector<std::string> said;
  std::vector<long> millis;  // each frame's time of day, in ms
  for (const std::string& l : lines(words.out)) {
    // "2026-12-22 11:20:03.123 probe: 21 C, positive 1, code 5"
    ASSERT_GT(l.size(), 24u) << l;
    const std::string time = l.substr(0, 23), rest = l.substr(24);
    EXPECT_EQ(time.size(), 23u);
    EXPECT_EQ(time[10], ' ');
    EXPECT_EQ(time[19], '.');
    unsigned h = 0, m = 0, s = 0, ms = 0;
    EXPECT_EQ(std::sscanf(time.c_str() + 11, "%u:%u:%u.%u", &h, &m, &s, &ms), 4) << l;
    millis.push_back(((h * 60L + m) * 60L + s) * 1000L + ms);
    unsigned t = 0, p = 0, c = 0, code = 0;
    if (std::sscanf(rest.c_str(), "probe: %u C, positive %u, code %u", &t, &p, &c) == 3)
      said.push_back("probe " + std::to_string(t) + " " + std::to_string(p) + " " + std::to_string(c));
    else if (std::sscanf(rest.c_str(), "remote: code %u", &code) == 1)
      said.push_back("remote " + std::to_string(code));
    else
      ADD_FAILURE() << "not a frame line: " << l;
  }
  EXPECT_EQ(said, expected);
  // Each frame is dated when it ended: 200 ms of gap and more after the
  // one before, well within a second (midnight between them aside).
  for (std::size_t k = 1; k < millis.size(); ++k) {
    const long apart = (millis[k] - millis[k - 1] + 86400000L) % 86400000L;
    EXPECT_GE(apart, 200) << "frame " << k << ":\n" << words.out;
    EXPECT_LT(apart, 1000) << "frame " << k << ":\n" << words.out;
  }

  // The same frames as JSON, each line parsed on its own.
  const RunResult json = run({kPulsecap, "0", "--decode", "--json"}, o);
  EXPECT_EQ(json.status, 0) << json.err;
  const std::string parsed = dir + "/frames.json";
  writeFile(parsed, json.out);
  RunOptions reader;
  reader.env = {{"FRAMES", parsed}};
  const RunResult fields =
      run({"php", "-r",
           "foreach (file(getenv('FRAMES'), FILE_IGNORE_NEW_LINES) as $l) {"
           " $o = json_decode($l, true, 8, JSON_THROW_ON_ERROR); $keys = array_keys($o); sort($keys);"
           " if (!preg_match('/^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$/', $o['time'])) exit(3);"
           " echo $o['protocol'], ' ', implode(',', $keys), ' ';"
           " echo $o['protocol'] === 'probe' ? abs($o['temperature']) . ' ' . $o['positive'] . ' ' . $o['code']"
           " . ($o['temperature'] < 0 ? ' negative' : '') : $o['code'], \"\\n\"; }"},
          reader);
  EXPECT_EQ(fields.status, 0) << fields.err << json.out;
  EXPECT_EQ(lines(fields.out),
            (std::vector<std::string>{"remote code,protocol,time 4242", "probe code,positive,protocol,temperature,time 21 1 5",
                                      "remote code,protocol,time 77",
                                      "probe code,positive,protocol,temperature,time 3 0 7 negative",
                                      "remote code,protocol,time 67108863"}));
}

TEST_F(Pulsecap, FramesAreDatedWhenTheyCameInEitherTimingOnTheRealClock) {
  RealClockTurn turn;  // polls on the real clock
  // Half a second of quiet, then five frames: on the real clock the first
  // that decodes ends between 0.55 and 1 s after the start, whatever the
  // machine's uptime. In a zone that is not UTC, so that a JSON time in
  // local time shows: in words the time is the zone's, an hour or two past
  // UTC in Paris. (Probe frames, whose wide windows polling on a busy
  // machine still meets; and up to three tries for the rare miss of all.)
  const std::string line =
      generate("dated.ook", {"--repeat", "5", "--gap", "50000", "high:500000", "probe:21,1,5", "high:100000"});
  for (const char* timing : {"poll", "edge"}) {
    SCOPED_TRACE(timing);
    RunOptions o;
    o.env = {{"GPIO_REPLAY", line}, {"GPIO_TIMING", timing}, {"TZ", "Europe/Paris"}};
    o = RealClockTurn::polled(o);
    std::time_t before = 0, after = 0;
    auto decoded = [&](const std::vector<std::string>& argv) {
      RunResult r;
      for (int attempt = 0; attempt < 3 && r.out.empty(); ++attempt) {
        before = std::time(nullptr);
        r = run(argv, o);
        after = std::time(nullptr);
        EXPECT_EQ(r.status, 0) << r.err;
      }
      return r;
    };
    const RunResult words = decoded({kPulsecap, "0", "--decode"});
    std::tm local{};
    ASSERT_EQ(std::sscanf(words.out.c_str(), "%d-%d-%d %d:%d:%d.", &local.tm_year, &local.tm_mon, &local.tm_mday,
                          &local.tm_hour, &local.tm_min, &local.tm_sec),
              6)
        << words.out;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // The zone's offset: the local time less the UTC one, within the run.
    const long ahead = static_cast<long>(timegm(&local));
    const bool oneHour = ahead >= before + 3600 && ahead <= after + 3600;
    const bool twoHours = ahead >= before + 7200 && ahead <= after + 7200;
    EXPECT_TRUE(oneHour || twoHours) << words.out;
    const RunResult r = decoded({kPulsecap, "0", "--decode", "--json"});
    std::tm parts{};
    unsigned millis = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "{\"time\":\"%d-%d-%dT%d:%d:%d.%uZ\"", &parts.tm_year, &parts.tm_mon,
                          &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis),
              7)
        << r.out;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t dated = timegm(&parts);
    EXPECT_GE(dated, before) << r.out;
    EXPECT_LE(dated, after) << r.out;
  }
}

TEST_F(Pulsecap, DecodingWhileRecordingWritesThePlainRecording) {
  const std::string line = generate("line.ook", {"--noise", "5", "--gap", "150000", "probe:21,1,5", "remote:9"});
  for (const char* timing : {"edge", "poll"}) {
    SCOPED_TRACE(timing);
    RunOptions o = replay(line);
    o.env.push_back({"GPIO_TIMING", timing});
    const std::string plain = dir + "/plain.ook", decoding = dir + "/decoding.ook";
    ASSERT_EQ(run({kPulsecap, "0", "-o", plain}, o).status, 0);
    const RunResult r = run({kPulsecap, "0", "--decode", "-o", decoding}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
    // Byte for byte but the time it was made.
    auto body = [](const std::string& text) { return text.substr(text.find(";recorded by")); };
    EXPECT_EQ(body(readFile(decoding)), body(readFile(plain)));
  }
}

TEST_F(Pulsecap, NearMissesAreToldInTheAnalysisTermsAndFramesReachAPipeAsTheyCome) {
  // A probe frame whose 21st data pulse fits no class, between two good
  // frames, and noise that locks and fails at once (no near miss). Standard
  // output and error share one pipe: each line comes out when it is made,
  // so the near miss stands between the two frames.
  std::string broken = "raw:2725";
  const std::vector<unsigned> good = protocols::probeFrame(21, 1, 5);
  for (std::size_t k = 1; k < good.size(); ++k) broken += "," + std::to_string(k == 21 ? 1801 : good[k]);
  const std::string line = generate("near.ook", {"--gap", "200000", "raw:2725,50,2725,40", "probe:21,1,5",
                                                 broken, "remote:1234"});
  RunOptions o = replay(line);
  o.env.push_back({"GPIO_TIMING", "edge"});
  const std::string cmd = "'" + kPulsecap + "' 0 --decode -v 2>&1";
  const RunResult r = run({"sh", "-c", cmd}, o);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_NE(got[0].find(" probe: 21 C, positive 1, code 5"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].rfind("pulsecap: ", 0), 0u) << got[1];
  EXPECT_NE(got[1].find(" probe near miss: pulse 20: 1801 us, 302 above short 501\u20131499, 200 below long "
                        "2001\u20132999"),
            std::string::npos)
      << got[1];
  EXPECT_NE(got[2].find(" remote: code 1234"), std::string::npos) << got[2];

  // Five near misses in the last second: two told, and the three held back
  // counted at the end.
  std::vector<std::string> items{"--gap", "20000", "probe:21,1,5"};
  for (int k = 0; k < 5; ++k) items.push_back(broken);
  RunOptions last = replay(generate("last.ook", items));
  last.env.push_back({"GPIO_TIMING", "edge"});
  const RunResult v = run({kPulsecap, "0", "--decode", "-v"}, last);
  EXPECT_EQ(v.status, 0) << v.err;
  const std::vector<std::string> told = lines(v.err);
  ASSERT_EQ(told.size(), 3u) << v.err;
  EXPECT_NE(told[0].find(" probe near miss: pulse 20: 1801 us"), std::string::npos) << v.err;
  EXPECT_NE(told[1].find(" probe near miss: pulse 20: 1801 us"), std::string::npos) << v.err;
  EXPECT_EQ(told[2], "pulsecap: 3 more near misses not shown (at most 2 a second)");
}

TEST_F(Pulsecap, DecodesAtWindowBoundsAsTheReceiversDoInTheirTiming) {
  // A remote frame with its lock at each bound of 2700..2800 and just past
  // it. Polling measures a pulse one poll short (2700 is 2699, no lock);
  // edges measure it exactly. pulsecap --decode must agree with codecatch.
  const std::vector<unsigned> frame = protocols::remoteFrame(4321, 0);
  for (unsigned lock : {2699u, 2700u, 2701u, 2800u, 2801u}) {
    std::string raw = "raw:" + std::to_string(lock);
    for (std::size_t k = 1; k < frame.size(); ++k) raw += "," + std::to_string(frame[k]);
    const std::string line = generate("bound.ook", {"high:1000000", raw, "high:100000"});
    for (const char* timing : {"poll", "edge"}) {
      SCOPED_TRACE(std::to_string(lock) + " " + timing);
      RunOptions o = replay(line);
      o.env.push_back({"GPIO_TIMING", timing});
      const RunResult receiver = run({kCodecatch, "0"}, o);
      const RunResult decoded = run({kPulsecap, "0", "--decode"}, o);
      EXPECT_EQ(decoded.status, 0) << decoded.err;
      const bool heard = decoded.out.find("remote: code 4321") != std::string::npos;
      EXPECT_EQ(heard, receiver.out == "4321\n") << decoded.out << " / codecatch: " << receiver.out;
      const bool exact = std::string(timing) == "edge";
      EXPECT_EQ(heard, exact ? lock >= 2700 && lock <= 2800 : lock >= 2701 && lock <= 2801);
    }
    // The analysis decodes as a replay's default timing does: polling.
    SCOPED_TRACE(std::to_string(lock) + " analysis");
    const RunResult analysis = analyze(line);
    const RunResult receiver = run({kCodecatch, "0"}, replay(line));
    EXPECT_EQ(analysis.out.find("decoded: code 4321\n") != std::string::npos, receiver.out == "4321\n")
        << analysis.out << " / codecatch: " << receiver.out;
  }
}

TEST_F(Pulsecap, ShowsHowItGoesOnATerminalOnly) {
  if (run({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "no script(1)";
  const std::string line = generate("line.ook", {"high:500000", "remote:4242", "high:2000000"});
  RunOptions o = replay(line);
  o.env.push_back({"GPIO_TIMING", "edge"});
  // script(1) gives the program a terminal for standard error.
  const RunResult r =
      run({"script", "-qec", kPulsecap + " 0 -o " + dir + "/tty.ook -t 2", "/dev/null"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("recording 2.0 s  66 pulses  33/s  frames: probe 0, remote 1"), std::string::npos)
      << r.out;
}

// The status line counts a frame where the receiver would hand it on and
// nowhere else: a lock at a window's bound as each timing measures it, a
// remote 4% fast with and without its PULSE_SCALE, and a slow probe's
// back-to-back repeats, which its own windows read from their middle.
TEST_F(Pulsecap, TheStatusLineCountsWhatTheReceiversDecode) {
  if (run({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "no script(1)";
  struct Case {
    std::string name;
    std::vector<std::string> args;  // pulsegen's
    const char* receiver;           // the program that hears the protocol
    const char* scale;              // PULSE_SCALE, "" for none
    const char* timing;
    unsigned sent;  // frames: the count when the receiver hears them
  };
  std::vector<Case> cases;
  const std::vector<unsigned> frame = protocols::remoteFrame(4321, 0);
  for (unsigned lock : {2699u, 2700u, 2701u, 2800u, 2801u}) {
    std::string raw = "raw:" + std::to_string(lock);
    for (std::size_t k = 1; k < frame.size(); ++k) raw += "," + std::to_string(frame[k]);
    for (const char* timing : {"poll", "edge"})
      cases.push_back({"lock " + std::to_string(lock), {"high:500000", raw, "high:100000"}, kCodecatch.c_str(), "", timing, 1});
  }
  for (const char* scale : {"", "0.96"})
    for (const char* timing : {"poll", "edge"})
      cases.push_back({"a remote 4% fast", {"--clock-scale", "0.96", "high:500000", "remote:12345678", "high:100000"},
                       kCodecatch.c_str(), scale, timing, 1});
  for (const char* scale : {"", "1.08"})
    cases.push_back({"a slow probe back to back",
                     {"--gap", "0", "--repeat", "4", "--clock-scale", "1.08", "high:500000", "probe:21,1,5", "high:100000"},
                     kThermowatch.c_str(), scale, "poll", 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", " + c.timing + ", PULSE_SCALE=" + c.scale);
    const std::string line = generate("line.ook", c.args);
    RunOptions o = replay(line);
    o.env.push_back({"GPIO_TIMING", c.timing});
    if (*c.scale) o.env.push_back({"PULSE_SCALE", c.scale});
    // Whether the receiver hands a reading on: codecatch prints the code,
    // thermowatch its "Donnees detectees" block.
    std::vector<std::string> argv{c.receiver};
    RunOptions ro = o;
    const bool isProbe = std::string(c.receiver) == kThermowatch;
    if (isProbe) {
      ro.env.push_back({"PATH", fakePhpPath()});
      argv.push_back("s.php");
    }
    argv.push_back("0");
    const RunResult heard = run(argv, ro);
    const bool any = isProbe ? heard.out.find("Donnees detectees") != std::string::npos : !heard.out.empty();
    const std::string frames = std::to_string(any ? c.sent : 0);
    const std::string counts = isProbe ? "probe " + frames + ", remote 0" : "probe 0, remote " + frames;
    const RunResult r = run({"script", "-qec", kPulsecap + " 0 -o " + dir + "/tty.ook -t 2", "/dev/null"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frames: " + counts + ", "), std::string::npos)
        << c.receiver << " (status " << heard.status << "):\n" << heard.out << "\nstatus line:\n" << r.out;
  }
}

// After quiet spans of 1 to 100 s (and a few us either side) thermowatch's
// one-second timeouts fall where they fall in a replay; a frame whose lock
// one of them cuts is lost to pulsecap --decode and the analysis too, and
// one it spares is heard by them too: they agree frame for frame.
TEST_F(Pulsecap, AfterQuietSpansOfAnyLengthThermowatchAndPulsecapHearTheSameFrames) {
  struct Sent {
    const char* item;
    const char* receiver;  // its line when heard
    const char* decoded;   // pulsecap --decode's
    const char* listed;    // the analysis's
  };
  const Sent sent[] = {
      {"probe:21,1,5", "code sonde = 5", "probe: 21 C, positive 1, code 5", "decoded: temperature 21 C, positive 1, probe code 5"},
  };
  unsigned heardSome = 0, lostSome = 0;
  for (const Sent& s : sent) {
    for (long seconds : {1L, 2L, 7L, 100L}) {
      for (long off = -4000; off <= 3000; off += 500) {
        for (long us : {0L, 1L, 3L}) {
          const long quiet = seconds * 1000000 + off + us;
          SCOPED_TRACE(std::string(s.item) + " after " + std::to_string(quiet) + " us");
          const std::string line = generate("quiet.ook", {"high:" + std::to_string(quiet), s.item, "high:100000"});
          RunOptions o = replay(line);
          o.env.push_back({"PATH", fakePhpPath()});
          const bool remote = std::string(s.item).rfind("remote", 0) == 0;
          const RunResult rx = remote ? run({kCodecatch, "0"}, o) : run({kThermowatch, "s.php", "0"}, o);
          const RunResult d = run({kPulsecap, "0", "--decode"}, o);
          EXPECT_EQ(d.status, 0) << d.err;
          const RunResult a = analyze(line);
          EXPECT_EQ(a.status, 0) << a.err;
          const bool byReceiver = rx.out.find(s.receiver) != std::string::npos;
          EXPECT_EQ(d.out.find(s.decoded) != std::string::npos, byReceiver) << d.out << " / receiver: " << rx.out;
          EXPECT_EQ(a.out.find(s.listed) != std::string::npos, byReceiver) << " receiver: " << rx.out;
          (byReceiver ? heardSome : lostSome) += 1;
        }
      }
    }
  }
  // The grid holds both: frames a timeout cuts, and frames it spares.
  EXPECT_GT(heardSome, 0u);
  EXPECT_GT(lostSome, 0u);
}

TEST_F(Pulsecap, TheStatusLineKeepsToOneRowOfTheTerminal) {
  if (run({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "no script(1)";
  const std::string line = generate("line.ook", {"high:500000", "remote:4242", "high:2000000"});
  RunOptions o = replay(line);
  o.env.push_back({"GPIO_TIMING", "edge"});
  struct Case {
    int columns;
    std::string last;  // the last status line drawn, blanks to the row's end
  };
  const Case cases[] = {
      {200,  // every protocol
       "recording 2.0 s  66 pulses  33/s  frames: probe 0, remote 1, nexus 0, ev1527 0, rcswitch2 0, rcswitch3 0, "
       "rcswitch4 0, rcswitch5 0, rcswitch6 0"},
      {80, "recording 2.0 s  66 pulses  33/s  frames: remote 1"},            // those with frames only
      {40, "recording 2.0 s  66 pulses  33/s  fram\u2026"},                  // cut, 39 columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    const RunResult r = run({"script", "-qec",
                             "stty cols " + std::to_string(c.columns) + " rows 24; " + kPulsecap + " 0 -o " + dir +
                                 "/tty.ook -t 2",
                             "/dev/null"},
                            o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t from = r.out.rfind('\r', r.out.rfind("recording "));
    ASSERT_NE(from, std::string::npos) << r.out;
    std::string drawn = r.out.substr(from + 1, r.out.find('\n', from) - from - 1);
    if (!drawn.empty() && drawn.back() == '\r') drawn.pop_back();  // the terminal's end of line
    const std::size_t end = drawn.find_last_not_of(' ') + 1;
    EXPECT_EQ(drawn.substr(0, end), c.last) << r.out;
    // The row drawn fills the row but its last column, and no more ("…" is
    // three bytes, one column).
    const std::size_t columns = drawn.size() - (c.columns == 40 ? 2 : 0);
    EXPECT_EQ(columns, static_cast<std::size_t>(c.columns - 1)) << r.out;
  }
}

TEST_F(Pulsecap, FrameLinesOnTheStatusLinesTerminalStandOnLinesOfTheirOwn) {
  if (run({"sh", "-c", "command -v script"}).status != 0) GTEST_SKIP() << "no script(1)";
  const std::string line = generate("line.ook", {"high:900000", "remote:4242", "high:2000000"});
  RunOptions o = replay(line);
  o.env.push_back({"GPIO_TIMING", "edge"});
  const RunResult r =
      run({"script", "-qec", kPulsecap + " 0 --decode -o " + dir + "/tty.ook -t 2", "/dev/null"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // What the terminal shows of each line: what follows its last carriage
  // return. The frame's line holds no status.
  bool seen = false;
  for (const std::string& l : lines(r.out)) {
    std::string shown = l.substr(0, l.find_last_not_of('\r') + 1);
    shown = shown.substr(shown.rfind('\r') == std::string::npos ? 0 : shown.rfind('\r') + 1);
    if (l.find("remote: code 4242") == std::string::npos) continue;
    seen = true;
    EXPECT_EQ(shown.find("recording"), std::string::npos) << shown;
    EXPECT_NE(shown.find("remote: code 4242"), std::string::npos) << shown;
  }
  EXPECT_TRUE(seen) << r.out;
  EXPECT_NE(r.out.find("recording 2.0 s  66 pulses  33/s  frames: probe 0, remote 1"), std::string::npos) << r.out;
}

TEST_F(Pulsecap, ExplainsEachAttemptInTheReceiversTerms) {
  const std::string line = generate(
      "mixed.ook", {"--gap", "20000", "probe:21,1,5", "raw:2725,1000,1852", "raw:2725,1000,1000",
                    "raw:2725,1000,2500,1000", "remote:12345678", "raw:2750,300,700"});
  const RunResult r = analyze(line);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string& part : {
           std::string("probe (lock 2550\u20132900, short 501\u20131499, long 2001\u20132999): 1 frame decoded, 5 attempts failed\n"),
           std::string("decoded: temperature 21 C, positive 1, probe code 5\n"),
           std::string("pulse 1: 1851 us, 352 above short 501\u20131499, 150 below long 2001\u20132999\n"),
           std::string("pair 0 (pulses 0, 1): both short (999, 999 us)\n"),
           std::string("pulse 3: 19999 us, 18500 above short 501\u20131499, 17000 above long 2001\u20132999\n"),
           std::string("remote (lock 2700\u20132800, short 181\u2013419, long 1281\u20131479): 1 frame decoded,"),
           std::string("decoded: code 12345678\n"),
           std::string("pulse 1: 699 us, 280 above short 181\u2013419, 582 below long 1281\u20131479\n"),
           std::string("  probe short    501\u20131499 us       "),
       })
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\nin:\n" << r.out;
  // The histogram: the remote's 64 data pulses and 3 more short ones.
  EXPECT_NE(r.out.find("   250-299  | "), std::string::npos);
  EXPECT_NE(r.out.find("  remote short\n"), std::string::npos);

  // Codes shorter than the protocol's: the next frame's sync (its LOW, or
  // the long HIGH before it) comes where a data pulse was due, and is told
  // as such, not as a pulse that misses the data windows.
  struct Short {
    const char* item;
    const char* protocol;
    std::string why;
  };
  const Short shorter[] = {
      {"rcswitch2:5,12", "rcswitch2", "pulse 25: 6499 us, a sync after 12 bits: a code of 12 bits, where a frame holds 24\n"},
      {"rcswitch4:5,12", "rcswitch4", "pulse 25: 2279 us, a sync after 12 bits: a code of 12 bits, where a frame holds 24\n"},
      {"rcswitch3:5,16", "rcswitch3",
       "pulse 32: 3001 us, a sync high after 16 bits: a code of 16 bits, where a frame holds 24\n"},
      {"rcswitch6:5,12", "rcswitch6",
       "pulse 24: 10349 us, a sync high after 12 bits: a code of 12 bits, where a frame holds 24\n"},
  };
  for (const Short& c : shorter) {
    SCOPED_TRACE(c.item);
    const RunResult a = analyze(generate("short.ook", {"--repeat", "3", c.item}));
    EXPECT_EQ(a.status, 0) << a.err;
    std::string section = a.out.substr(a.out.find("\n" + std::string(c.protocol) + " (") + 1);
    section = section.substr(0, section.find("\n\n") + 1);
    EXPECT_NE(section.find(": " + c.why), std::string::npos) << section;
  }
}

TEST_F(Pulsecap, SuggestsTheScaleOfATransmitterThatRunsOff) {
  struct Case {
    std::vector<std::string> items;
    std::string scale, decodes, mean, clock;
  };
  // A transmitter whose pulses come short has a clock that runs fast.
  const Case cases[] = {
      {{"--clock-scale", "0.96", "remote:12345678"}, "PULSE_SCALE=0.96", "which decodes 1 frame:\n    code 12345678\n",
       "remote lock pulses: mean 2639 us, 61 below the lock window 2700\u20132800",
       "the transmitter's clock runs fast.\n"},
      {{"--clock-scale", "1.08", "--gap", "4000000", "probe:21,1,5", "probe:7,0,3"}, "PULSE_SCALE=1.08",
       "which decodes 2 frames:\n    temperature 21 C, positive 1, probe code 5\n",
       "probe lock pulses: mean 2942 us, 42 above the lock window 2550\u20132900",
       "the transmitter's clock runs slow.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const RunResult r = analyze(generate("off.ook", c.items));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": 0 frames decoded"), std::string::npos) << r.out;
    for (const std::string& part : {"Try:\n    " + c.scale + "\n", c.decodes, c.mean, c.clock})
      EXPECT_NE(r.out.find(part), std::string::npos) << part << "\nin:\n" << r.out;
  }
  // A transmitter on time gets no suggestion.
  EXPECT_EQ(analyze(generate("on.ook", {"remote:1"})).out.find("PULSE_SCALE"), std::string::npos);
}

TEST_F(Pulsecap, DrawsTheHistogramsAsAPictureThatRenders) {
  const std::string svg = dir + "/h.svg", png = dir + "/h.png";
  const RunResult r = analyze(generate("code.ook", {"remote:12345678"}), {"--svg", svg});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string picture = readFile(svg);
  // The remote frame: 1 lock, 32 short and 32 long data pulses, as bars
  // with their counts, every window, and 66 HIGHs (one before each LOW).
  for (const std::string& part : {std::string("<title>2700\u20132749 us: 1</title>"),
                                  std::string("<title>250\u2013299 us: 32</title>"),
                                  std::string("<title>1350\u20131399 us: 32</title>"),
                                  std::string("<title>remote lock 2700\u20132800 us</title>"),
                                  std::string("<title>probe short 501\u20131499 us</title>"),
                                  std::string("HIGH widths (66 pulses")})
    EXPECT_NE(picture.find(part), std::string::npos) << part;
  // Each panel (the HIGH one from y 310): a legend of one entry a protocol,
  // no colour twice, above the windows and bars; the bars reach over a
  // third of the axis, which ends a little past the longest pulse.
  struct Shape {
    std::string kind, fill;
    double x = 0, y = 0, width = 0;
  };
  std::vector<Shape> shapes;
  for (const std::string& l : lines(picture)) {
    char kind[16] = "", fill[16] = "";
    Shape sh;
    if (std::sscanf(l.c_str(), "<rect class=\"%15[a-z]\" x=\"%lf\" y=\"%lf\" width=\"%lf\"", kind, &sh.x, &sh.y,
                    &sh.width) != 4)
      continue;
    sh.kind = kind;
    const std::size_t at = l.find("fill=\"");
    if (at != std::string::npos && std::sscanf(l.c_str() + at, "fill=\"%15[^\"]\"", fill) == 1) sh.fill = fill;
    shapes.push_back(sh);
  }
  for (int panel = 0; panel < 2; ++panel) {
    SCOPED_TRACE(panel == 0 ? "LOW" : "HIGH");
    std::vector<std::string> colours;
    double legendBottom = 0, plotTop = 1e9, barsEnd = 0;
    for (const Shape& sh : shapes) {
      if ((sh.y >= 310) != (panel == 1)) continue;
      if (sh.kind == "legend") {
        colours.push_back(sh.fill);
        legendBottom = std::max(legendBottom, sh.y + 12);
      } else {
        plotTop = std::min(plotTop, sh.y);
        if (sh.kind == "bar") barsEnd = std::max(barsEnd, sh.x + sh.width);
      }
    }
    ASSERT_FALSE(colours.empty());
    EXPECT_LE(colours.size(), protocols::protocols().size());
    std::vector<std::string> distinct = colours;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), colours.size()) << picture;
    EXPECT_LT(legendBottom, plotTop) << picture;
    EXPECT_GT(barsEnd, 70 + (940 - 70) * 0.3) << picture;
  }
  if (run({"sh", "-c", "command -v rsvg-convert"}).status != 0) GTEST_SKIP() << "no rsvg-convert";
  const RunResult render = run({"rsvg-convert", svg, "-o", png});
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(readFile(png).substr(1, 3), "PNG");
}

TEST_F(Pulsecap, ReadsAndReplaysValueChangeDumpsFromRtl433AndSigrok) {
  const std::string remote = generate("remote.ook", {"high:500000", "remote:12345678", "high:10000"});
  const std::string probes = generate("probes.ook", {"--gap", "4000000", "probe:21,1,5", "probe:3,0,7"});
  struct Case {
    std::string vcd;
    std::vector<std::string> heard;
    std::string analyzed;
  };
  std::vector<Case> cases;
  for (const std::string& ook : {remote, probes}) {
    const RunResult w = runRtl433(dir, {"-r", ook, "-w", ook + ".vcd"});
    ASSERT_EQ(w.status, 0) << w.err;
  }
  // rtl_433 writes each packet from time 0: both frames of the probes.
  cases.push_back({remote + ".vcd", {"\n12345678\n"}, "1 frame decoded"});
  cases.push_back({probes + ".vcd",
                   {"php s.php UPDATE_ENGINE_STATE  5 21 1\n", "php s.php UPDATE_ENGINE_STATE  7 3 0\n"},
                   "2 frames decoded"});
  if (run({"sh", "-c", "command -v sigrok-cli"}).status == 0) {
    // sigrok reads rtl_433's first packet only (it refuses a time that goes
    // back): the remote's frame, the first probe frame.
    for (const std::string& ook : {remote, probes}) {
      const RunResult s = run({"sigrok-cli", "-I", "vcd", "-i", ook + ".vcd", "-O", "vcd", "-o", ook + ".sr.vcd"});
      ASSERT_EQ(s.status, 0) << s.err;
    }
    cases.push_back({remote + ".sr.vcd", {"\n12345678\n"}, "1 frame decoded"});
    cases.push_back({probes + ".sr.vcd", {"php s.php UPDATE_ENGINE_STATE  5 21 1\n"}, "1 frame decoded"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vcd);
    const std::string out = heard(c.vcd);
    for (const std::string& part : c.heard) EXPECT_NE(out.find(part), std::string::npos) << part << out;
    EXPECT_NE(analyze(c.vcd).out.find(c.analyzed), std::string::npos);
  }
  // rtl_433's file has three signals: AM is taken; another can be named.
  RunOptions fm = replay(remote + ".vcd");
  fm.env.push_back({"GPIO_REPLAY_SIGNAL", "FRAME"});
  EXPECT_EQ(run({kCodecatch, "0"}, fm).status, 3);
  fm.env.back().second = "nothing";
  const RunResult bad = run({kCodecatch, "0"}, fm);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(withoutSchedulerLine(bad.err), "codecatch: GPIO_REPLAY: " + remote +
                                               ".vcd: no 1-bit signal named 'nothing' (there are FRAME, AM, FM)\n");
}

TEST_F(Pulsecap, AStartThatFailsLeavesTheFileItWouldWriteAsItWas) {
  const std::string source = generate("source.ook", {"high:1000000", "remote:5"});
  const std::string kept = dir + "/kept.ook";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a bad setting", {{"GPIO_REPLAY", source}, {"GPIO_TIMING", "bogus"}}, 2, "pulsecap: GPIO_TIMING: 'bogus'"},
      {"no GPIO", {{"GPIO_CHIP", "/nonexistent/gpiochip9"}}, 255, "pulsecap: GPIO setup failed: "},
      {"the file being replayed", {{"GPIO_REPLAY", kept}}, 2,
       "pulsecap: -o '" + kept + "' is the recording being replayed (GPIO_REPLAY): record into another file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(kept, readFile(source));
    RunOptions o;
    o.unset = {"GPIO_REPLAY", "GPIO_BACKEND", "GPIO_TIMING"};
    o.env = c.env;
    const RunResult r = run({kPulsecap, "0", "-o", kept}, o);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(readFile(kept), readFile(source));
  }
}

TEST_F(Pulsecap, AClosedSessionEndsTheRecordingWhole) {
  const std::string recorded = dir + "/hup.ook";
  RunOptions o;
  // Over a minute and a half of frames in real time, cut short once the
  // first packet is written. Timed by the recording's edges: a busy
  // machine that descheduled pulsecap mid-pulse cannot stretch a LOW into
  // a packet's end.
  o.env = {{"GPIO_REPLAY", generate("long.ook", {"--repeat", "1000", "remote:5"})}, {"GPIO_TIMING", "edge"}};
  const RunResult r = run({kPulsecap, "0", "-o", recorded}, o, [&](int pid) {
    EXPECT_TRUE(waitFor([&] { return readFile(recorded).find(";end\n") != std::string::npos; }, 30));
    kill(pid, SIGHUP);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.seconds, 40) << "not stopped by the signal";
  const std::vector<std::string> file = lines(readFile(recorded));
  EXPECT_EQ(file.back(), ";end");
  std::vector<recording::PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
  EXPECT_GT(pulses.size(), 66u);
}

TEST_F(Pulsecap, ASignalTheCallerIgnoredStaysIgnoredAndTheOneThatEndsItIsNamed) {
  const std::string recorded = dir + "/nohup.ook";
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("long.ook", {"--repeat", "1000", "remote:5"})}, {"GPIO_TIMING", "edge"}};
  // As nohup starts it: SIGHUP ignored before pulsecap runs.
  o.wrapper = {"sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""};
  bool outlivedHangup = false;
  const RunResult r = run({kPulsecap, "0", "-o", recorded}, o, [&](int pid) {
    EXPECT_TRUE(waitFor([&] { return readFile(recorded).find(";end\n") != std::string::npos; }, 30));
    kill(pid, SIGHUP);
    // Still recording a second and a half later, and more packets come.
    const bool ended = waitFor([&] { return !isAlive(pid); }, 1.5);
    const std::size_t before = readFile(recorded).size();
    outlivedHangup = !ended && waitFor([&] { return readFile(recorded).size() > before; }, 20) && isAlive(pid);
    kill(pid, SIGTERM);
  });
  EXPECT_TRUE(outlivedHangup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "pulsecap: SIGTERM ended the recording\n");
  EXPECT_EQ(lines(readFile(recorded)).back(), ";end");
  // Not ignored, each signal that ends it is named.
  o.wrapper.clear();
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::remove(recorded.c_str());
    const RunResult s = run({kPulsecap, "0", "-o", recorded}, o, [&](int pid) {
      waitFor([&] { return readFile(recorded).find(";end\n") != std::string::npos; }, 30);
      kill(pid, sig);
    });
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.err, std::string("pulsecap: ") + (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP") +
                         " ended the recording\n");
  }
}

// Every other signal whose default ends the process stops the recording as
// SIGTERM does: the file whole, the signal named, status 0.
TEST_F(Pulsecap, EverySignalThatWouldEndItStopsTheRecordingAsSigtermDoes) {
  const std::string recorded = dir + "/sig.ook";
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("long.ook", {"--repeat", "1000", "remote:5"})}, {"GPIO_TIMING", "edge"}};
  struct Case {
    int sig;
    std::string name;
  };
  const Case cases[] = {{SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
                        {SIGQUIT, "SIGQUIT"}, {SIGRTMIN + 2, "SIGRTMIN+2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(recorded.c_str());
    const RunResult r = run({kPulsecap, "0", "-o", recorded}, o, [&](int pid) {
      EXPECT_TRUE(waitFor([&] { return readFile(recorded).find(";end\n") != std::string::npos; }, 30));
      kill(pid, c.sig);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.seconds, 40) << "not stopped by the signal";
    EXPECT_EQ(r.err, "pulsecap: " + c.name + " ended the recording\n");
    const std::string text = readFile(recorded);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(lines(text).back(), ";end");
    std::vector<recording::PulsePair> pulses;
    std::string error;
    EXPECT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
    EXPECT_EQ(error, "");
  }
}

// A second recording into a file another pulsecap records into, by -o or
// onto standard output (one lock), is refused naming the first, whose
// recording stays whole.
TEST_F(Pulsecap, ASecondRecordingIntoTheSameFileIsRefusedNamingTheFirst) {
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("long.ook", {"--repeat", "1000", "remote:5"})}, {"GPIO_TIMING", "edge"}};
  const std::string recorded = dir + "/shared.ook";
  const std::string byOption = kPulsecap + " 0 -o " + recorded, byStdout = kPulsecap + " 0 >> " + recorded;
  struct Case {
    std::string name, first, second, refusal;
  };
  const Case cases[] = {
      {"-o, then -o", byOption, byOption, "'" + recorded + "'"},
      {"-o first, then >>", byOption, byStdout, "the file on standard output"},
      {">> first, then -o", byStdout, byOption, "'" + recorded + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(recorded, "");
    RunResult second;
    const RunResult first = run({"bash", "-c", "exec " + c.first}, o, [&](int pid) {
      EXPECT_TRUE(waitFor([&] { return readFile(recorded).find(";end\n") != std::string::npos; }, 30));
      second = run({"bash", "-c", "exec " + c.second}, o);
      EXPECT_EQ(second.err, "pulsecap: " + c.refusal + " is being recorded into by process " + std::to_string(pid) +
                                ": record into another file\n");
      kill(pid, SIGTERM);
    });
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(first.status, 0) << first.err;
    // The first one's recording, whole: one header, its pulses.
    const std::string text = readFile(recorded);
    std::size_t headers = 0;
    for (std::size_t at = 0; (at = text.find(";pulse data\n", at)) != std::string::npos; ++at) ++headers;
    EXPECT_EQ(headers, 1u);
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
    EXPECT_GT(pulses.size(), 66u);
  }
  // Once the first is done, the file is free.
  const RunResult after = run({kPulsecap, "0", "-o", recorded, "-t", "0.5"}, o);
  EXPECT_EQ(after.status, 0) << after.err;
}

TEST_F(Pulsecap, PipesAreReadAsFilesAre) {
  const std::string remote = kPulsegen + " remote:4242 ";
  const std::string probe = kPulsegen + " high:1000000 probe:21,1,5 ";
  const RunResult a = run({"bash", "-c", remote + "| " + kPulsecap + " --analyze /dev/stdin"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("decoded: code 4242\n"), std::string::npos) << a.out;
  const RunResult b = run({"bash", "-c", kPulsecap + " --analyze <(" + remote + ")"});
  EXPECT_NE(b.out.find("decoded: code 4242\n"), std::string::npos) << b.err;
  RunOptions o = replay("/dev/stdin");
  const RunResult c = run({"bash", "-c", kPulsegen + " high:1000000 remote:4242 | " + kCodecatch + " 0"}, o);
  EXPECT_EQ(c.out, "4242\n") << c.err;
  // A VCD, which is told from its first bytes.
  const std::string vcd = dir + "/p.vcd";
  writeFile(vcd, "$timescale 1 us $end\n$var wire 1 ! L $end\n$enddefinitions $end\n#0 1!\n#300 0!\n#3025 1!\n");
  const RunResult d = run({"bash", "-c", "cat " + vcd + " | " + kPulsecap + " --analyze /dev/stdin"});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_NE(d.out.find("1 LOW pulse as"), std::string::npos) << d.out;
  // A fault further into a pipe ends the replay there, said as such.
  const RunResult e = run({"bash", "-c", "(" + kPulsegen + " remote:1; echo '1 x') | " + kCodecatch + " 0"}, o);
  EXPECT_EQ(e.status, 255);
  EXPECT_NE(e.err.find("GPIO_REPLAY: /dev/stdin:"), std::string::npos) << e.err;
}

TEST_F(Pulsecap, ARecordingCutMidLineIsReadUpToTheCutByEveryReader) {
  // Two frames, the file cut in the middle of the second one's last line,
  // as a full disk leaves it.
  const std::string whole = readFile(generate("whole.ook", {"high:1000000", "remote:4242", "remote:77"}));
  const std::size_t lastLine = whole.rfind('\n', whole.rfind("\n;end") - 1) + 1;
  const std::string cut = dir + "/cut.ook";
  writeFile(cut, whole.substr(0, lastLine + 3));
  const std::string line = std::to_string(lines(whole.substr(0, lastLine)).size() + 1);
  const std::string said = cut + ":" + line + ": the file is cut in the middle of this line; read up to the line before\n";

  const RunResult analysis = analyze(cut);
  EXPECT_EQ(analysis.status, 0) << analysis.err;
  EXPECT_EQ(analysis.err, "pulsecap: " + said);
  EXPECT_NE(analysis.out.find("decoded: code 4242\n"), std::string::npos) << analysis.out;

  RunOptions o = replay(cut);
  const RunResult codes = run({kCodecatch, "0"}, o);
  EXPECT_EQ(codes.out, "4242\n");
  EXPECT_EQ(withoutSchedulerLine(codes.err).rfind("codecatch: GPIO_REPLAY: " + said, 0), 0u) << codes.err;
  o.env.push_back({"PATH", fakePhpPath()});
  const RunResult probes = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(probes.status, 0) << probes.err;
  EXPECT_EQ(probes.err.rfind("thermowatch: GPIO_REPLAY: " + said, 0), 0u) << probes.err;
  const RunResult recorded = run({kPulsecap, "0", "--decode"}, o);
  EXPECT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_NE(recorded.out.find("remote: code 4242\n"), std::string::npos) << recorded.out;
  EXPECT_EQ(recorded.err, "pulsecap: GPIO_REPLAY: " + said);
  // Through a pipe, said when the replay reaches the cut.
  RunOptions piped = replay("/dev/stdin");
  const RunResult fromPipe = run({"bash", "-c", "cat '" + cut + "' | " + kPulsecap + " 0 --decode"}, piped);
  EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
  EXPECT_NE(fromPipe.out.find("remote: code 4242\n"), std::string::npos) << fromPipe.out;
  EXPECT_EQ(fromPipe.err, "pulsecap: GPIO_REPLAY: /dev/stdin:" + line +
                              ": the file is cut in the middle of this line; read up to the line before\n");
}

TEST_F(Pulsecap, NamesInTheHeaderCannotAddLines) {
  // A recording named with a newline and a pulse line in its name.
  const std::string odd = dir + "/a\n300 2750\n;ook.ook";
  writeFile(odd, readFile(generate("odd.ook", {"high:1000000", "remote:5"})));
  const std::string recorded = dir + "/named.ook";
  RunOptions o = replay(odd);
  ASSERT_EQ(run({kPulsecap, "0", "-o", recorded}, o).status, 0);
  const std::string text = readFile(recorded);
  EXPECT_NE(text.find(";recorded by pulsecap from replay of " + dir + "/a\\x0a300 2750\\x0a;ook.ook, poll timing\n"),
            std::string::npos)
      << text;
  std::vector<recording::PulsePair> sent, got;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(odd, sent, error)) << error;
  ASSERT_TRUE(recording::readPulseFile(recorded, got, error)) << error;
  EXPECT_EQ(got.size(), sent.size());
}

TEST_F(Pulsecap, AWriteThatFailsStopsTheRecordingAtOnceWithTheReason) {
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("w.ook", {"--repeat", "100", "remote:5"})}};
  const RunResult full = run({kPulsecap, "0", "-o", "/dev/full", "-t", "30"}, o);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "pulsecap: cannot write the recording to '/dev/full': No space left on device\n");
  EXPECT_LT(full.seconds, 10) << "recorded on after the disk was full";
  // A reader that goes away: status 1, as for any write that fails.
  const RunResult piped = run({"bash", "-c", kPulsecap + " 0 | head -1; exit ${PIPESTATUS[0]}"}, o);
  EXPECT_EQ(piped.status, 1) << piped.err;
  EXPECT_EQ(piped.err, "pulsecap: cannot write the recording to standard output: Broken pipe\n");
}

// No thread can be made to write the recording or the frame lines (a stack
// limit of 200 GB makes every thread's stack that large, as a low
// `ulimit -v` would, which the sanitizers' own reservations would not
// survive): said with the system's reason, status 1, never an abort.
TEST_F(Pulsecap, AWriterThreadThatCannotBeMadeIsSaidWithStatusOne) {
  if (run({"sh", "-c", "ulimit -s 200000000"}).status != 0) GTEST_SKIP() << "the stack limit cannot be raised here";
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("t.ook", {"--gap", "100000", "probe:21,1,5"})}, {"GPIO_REPLAY_CLOCK", "virtual"}};
  o.wrapper = {"sh", "-c", "ulimit -s 200000000 && exec \"$0\" \"$@\""};
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"0", "-o", dir + "/held.ook"}, "pulsecap: cannot start the thread that writes the recording: "},
      {{"0", "--decode"}, "pulsecap: cannot start the thread that writes the frame lines: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> argv{kPulsecap};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Resource temporarily unavailable\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A file size limit (ulimit -f) is a write that fails, as a full disk is:
// said ("File too large"), status 1, and the file, whichever pulsecap
// writes, ends at its last whole line instead of in the middle of one.
TEST_F(Pulsecap, AFileSizeLimitIsAWriteThatFailsAndTheFileEndsAtAWholeLine) {
  const std::string frames = generate(
      "r60.ook", {"--repeat", "60", "--gap", "5000", "--noise", "20", "--seed", "4", "high:100000", "remote:4242"});
  std::string big;
  for (int i = 0; i < 6; ++i) big += readFile(frames);
  const std::string bigFile = dir + "/big.ook";
  writeFile(bigFile, big);
  struct Case {
    std::string what;
    std::vector<std::string> argv;  // run under a limit of 20 KiB, standard output into `file`
    std::string recording;          // GPIO_REPLAY, if any
    std::string err;
  };
  const std::string recorded = dir + "/fsz.ook", out = dir + "/out.txt";
  const Case cases[] = {
      {"-o", {kPulsecap, "0", "-o", recorded}, frames,
       "pulsecap: cannot write the recording to '" + recorded + "': File too large\n"},
      {"standard output", {kPulsecap, "0"}, frames,
       "pulsecap: cannot write the recording to standard output: File too large\n"},
      {"--decode", {kPulsecap, "0", "--decode"}, bigFile,
       "pulsecap: cannot write the frames to standard output: File too large\n"},
      {"--analyze", {kPulsecap, "--analyze", bigFile}, "", "pulsecap: cannot write to standard output: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(recorded.c_str());
    std::remove(out.c_str());
    const std::string file = c.argv.size() > 2 && c.argv[2] == "-o" ? recorded : out;
    std::string command = "ulimit -f " + std::string(c.what == "-o" || c.what == "standard output" ? "20" : "8") +
                          "; exec";
    for (const std::string& a : c.argv) command += " '" + a + "'";
    command += " > '" + out + "'";
    RunOptions o;
    if (!c.recording.empty()) o = replay(c.recording);
    const RunResult r = run({"bash", "-c", command}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    const std::string text = readFile(file);
    ASSERT_GT(text.size(), 1000u);
    EXPECT_LE(text.size(), 20u * 1024u);
    EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - 40);
    if (file == recorded || c.what == "standard output") {
      // What reached the file reads as a recording, every line of it whole.
      std::vector<recording::PulsePair> pulses;
      std::string error;
      EXPECT_TRUE(recording::readPulseFile(file, pulses, error)) << error;
      EXPECT_EQ(error, "");
      EXPECT_GT(pulses.size(), 100u);
    }
  }
}

TEST_F(Pulsecap, AnAnalysisWhoseReaderHasGoneIsAWriteFailureNotASignal) {
  const std::string code = generate("a.ook", {"--repeat", "3", "remote:5"});
  RunOptions o;
  o.stdoutTo = "dead pipe";
  const RunResult r = run({kPulsecap, "--analyze", code}, o);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "pulsecap: cannot write to standard output: Broken pipe\n");
}

TEST_F(Pulsecap, TheAnalysisSaysWhyLinesWereMarkedLostByTheTimingTheRecordingNames) {
  const std::string pulses = ";ook 3 pulses\n300 2750\n;lost space\n300 9000\n300 1380\n;end\n";
  struct Case {
    std::string header, cause;
  };
  const Case cases[] = {
      {";recorded by pulsecap from GPIO 0, poll timing\n", "the output could not keep up there, in poll timing"},
      {";recorded by pulsecap from GPIO 0, edge timing\n", "edge timing lost edges there"},
      {"", "edge timing lost edges there, or in poll timing the output could not keep up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string file = dir + "/lost.ook";
    writeFile(file, ";pulse data\n;version 1\n;timescale 1us\n" + c.header + pulses);
    const RunResult a = analyze(file);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.out.find("  1 line marked lost (\";lost\": " + c.cause + "): their pulses fail"), std::string::npos)
        << a.out;
  }
}

TEST_F(Pulsecap, AReaderThatStallsNeverStopsThePolling) {
  RealClockTurn turn;  // polls on the real clock
  // Dense noise polled on the real clock into a pipe of 16 KiB read only
  // after four seconds: far more than it holds is recorded meanwhile.
  const std::string noise =
      generate("dense.ook", {"--noise", "10000", "--noise-range", "60,150", "--high", "80", "--repeat", "40", "raw:100"});
  const std::string fifo = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 16384), 16384);
  RunOptions o;
  o.env = {{"GPIO_REPLAY", noise}, {"GPIO_TIMING", "poll"}};
  o.stdoutTo = fifo;
  o = RealClockTurn::polled(o);
  std::string text;
  const RunResult r = run({kPulsecap, "0", "-t", "6"}, o, [&](int) {
    waitFor([] { return false; }, 4);
    fcntl(reader, F_SETFL, 0);  // reads that wait, to the end
    char block[65536];
    for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  });
  close(reader);
  const std::string recorded = dir + "/stalled.ook";
  writeFile(recorded, text);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<recording::PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
  EXPECT_GT(pulses.size(), 1000u);
  // No span the line never had (its longest is 10 ms): time the output
  // could not take is marked lost, and said.
  std::uint64_t total = 0, lost = 0;
  for (const recording::PulsePair& p : pulses) {
    total += p.mark + p.space;
    if (p.lost != 0) {
      lost += p.mark + p.space;
      continue;
    }
    EXPECT_LT(p.mark, 1000000u);
    EXPECT_LT(p.space, 1000000u);
  }
  EXPECT_GE(total, 6000000u);
  EXPECT_LT(total, 6500000u);
  // Time marked lost is said: the output's, or polls a busy machine held
  // back.
  const bool outputSaid = r.err.find("the output could not keep up") != std::string::npos;
  const bool pollsSaid = r.err.find(" the polls came more than ") != std::string::npos;
  EXPECT_EQ(lost > 0, outputSaid || pollsSaid) << r.err;
  if (outputSaid) {
    EXPECT_GT(lost, 0u);
  }
}

TEST_F(Pulsecap, AStallTheBufferCoversLosesNothing) {
  RealClockTurn turn;  // polls on the real clock
  // Dense noise polled on the real clock into a pipe of 4 KiB read only
  // after a second and a half: far more than the pipe holds, far less than
  // the recording's buffer does, so nothing is lost to the output.
  const std::string noise =
      generate("dense.ook", {"--noise", "10000", "--noise-range", "60,150", "--high", "80", "--repeat", "20", "raw:100"});
  const std::string fifo = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  RunOptions o;
  o.env = {{"GPIO_REPLAY", noise}, {"GPIO_TIMING", "poll"}};
  o.stdoutTo = fifo;
  o = RealClockTurn::polled(o);
  std::string text;
  const RunResult r = run({kPulsecap, "0", "-t", "3"}, o, [&](int) {
    waitFor([] { return false; }, 1.5);
    fcntl(reader, F_SETFL, 0);
    char block[65536];
    for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  });
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(text.size(), 4096u * 4);
  // Nothing lost to the output, which would be said. (Polls a busy machine
  // held back mark the lines they fall in, and say that instead.)
  EXPECT_EQ(r.err.find("the output could not keep up"), std::string::npos) << r.err;
  const std::string recorded = dir + "/covered.ook";
  writeFile(recorded, text);
  std::vector<recording::PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
  std::uint64_t total = 0;
  for (const recording::PulsePair& p : pulses) total += p.mark + p.space;
  EXPECT_GE(total, 3000000u);
  EXPECT_LT(total, 3500000u);
}

TEST_F(Pulsecap, APollingLoopHeldBackMarksTheTimeItDidNotLookLost) {
  RealClockTurn turn;  // polls on the real clock
  // Remote frames a tenth of a second apart, polled on the real clock;
  // pulsecap stopped for 0.3 s in the middle (as a busy CPU or the
  // scheduler holds it back): that span is no measurement, and is marked.
  const std::string frames = generate("frames.ook", {"--repeat", "30", "--gap", "100000", "remote:5"});
  const std::string recorded = dir + "/held.ook";
  RunOptions o;
  o.env = {{"GPIO_REPLAY", frames}, {"GPIO_TIMING", "poll"}};
  o = RealClockTurn::polled(o);
  const RunResult r = run({kPulsecap, "0", "-o", recorded, "-t", "2"}, o, [&](int pid) {
    waitFor([&] { return readFile(recorded).find(";ook") != std::string::npos; }, 10);
    usleep(300000);
    kill(pid, SIGSTOP);
    usleep(300000);
    kill(pid, SIGCONT);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<recording::PulsePair> pulses;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(recorded, pulses, error)) << error;
  // A line marked lost holds the time stopped; lines not marked hold only
  // what the line had (its longest span 100 ms).
  bool held = false;
  for (const recording::PulsePair& p : pulses) {
    if (p.lost != 0) {
      held = held || p.mark + p.space >= 290000;
      continue;
    }
    EXPECT_LE(p.mark, 110000u);
    EXPECT_LE(p.space, 110000u);
  }
  EXPECT_TRUE(held) << readFile(recorded);
  const std::string said = "the polls came more than 181 us apart (the shortest window: pulses may have been missed;";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("), and a replay fails those pulses\n"), std::string::npos) << r.err;
  // The longest gap in us: held back 0.3 s, never shown as 0.
  const std::size_t gapAt = r.err.find("the longest gap ");
  ASSERT_NE(gapAt, std::string::npos) << r.err;
  char unit[4] = "";
  unsigned long long gap = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + gapAt, "the longest gap %llu %3[a-z])", &gap, unit), 2) << r.err;
  EXPECT_STREQ(unit, "us");
  EXPECT_GE(gap, 290000u);
  // On the virtual clock no poll is ever late.
  const RunResult exact = run({kPulsecap, "0", "-o", recorded}, replay(frames));
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(exact.err, "");
  EXPECT_EQ(readFile(recorded).find(";lost"), std::string::npos);
}

TEST_F(Pulsecap, OnTheVirtualClockAReaderThatStallsLosesNothing) {
  // Far more than the 1 MiB buffer and a pipe of 16 KiB hold, read only
  // after two seconds: on the virtual clock the recording waits for the
  // reader instead of marking time lost, however fast the replay runs.
  const std::string noise =
      generate("dense.ook", {"--noise", "10000", "--noise-range", "60,150", "--high", "80", "--repeat", "20", "raw:100"});
  const std::string fifo = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 16384), 16384);
  RunOptions o = replay(noise);
  o.env.push_back({"GPIO_TIMING", "poll"});
  o.stdoutTo = fifo;
  std::string text;
  const RunResult r = run({kPulsecap, "0"}, o, [&](int) {
    waitFor([] { return false; }, 2);
    fcntl(reader, F_SETFL, 0);  // reads that wait, to the end
    char block[65536];
    for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  });
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GT(text.size(), (1u << 20) + 16384u);  // more than the buffer and the pipe hold
  EXPECT_EQ(text.find(";lost"), std::string::npos);
  EXPECT_EQ(r.err.find("could not keep up"), std::string::npos) << r.err;
  const std::string recorded = dir + "/stalled.ook";
  writeFile(recorded, text);
  std::vector<recording::PulsePair> sent, got;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(noise, sent, error)) << error;
  ASSERT_TRUE(recording::readPulseFile(recorded, got, error)) << error;
  EXPECT_EQ(got.size(), sent.size());
}

TEST_F(Pulsecap, AStopSignalWhileTheReaderNeverReadsEndsAtOnceAndSaysWhatWasNotWritten) {
  // The reader of the recording never reads: on the virtual clock the
  // recording waits for it, and a SIGTERM must still end pulsecap at once,
  // saying how much of the recording it could not write.
  const std::string noise =
      generate("dense.ook", {"--noise", "10000", "--noise-range", "60,150", "--high", "80", "--repeat", "20", "raw:100"});
  const std::string fifo = dir + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The reader stalls the writer once the pipe is full (what it holds
  // stops growing, past half its size): then the stop.
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  auto stopWhenFull = [&](int pid) {
    int last = -1, still = 0;
    waitFor(
        [&] {
          int held = 0;
          if (ioctl(reader, FIONREAD, &held) != 0) return false;
          still = held == last && held >= capacity / 2 ? still + 1 : 0;
          last = held;
          return still >= 60;  // 0.3 s
        },
        15);
    kill(pid, SIGTERM);
  };
  for (const char* timing : {"poll", "edge"}) {
    SCOPED_TRACE(timing);
    RunOptions o = replay(noise);
    o.env.push_back({"GPIO_TIMING", timing});
    o.stdoutTo = fifo;
    o.timeoutSeconds = 20;
    const RunResult r = run({kPulsecap, "0"}, o, stopWhenFull);
    EXPECT_FALSE(r.timedOut);
    // Either timing: a stop, not a write that failed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pulsecap: SIGTERM ended the recording while its reader stalled: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" bytes were not written\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Interrupted system call"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
    char block[65536];
    while (read(reader, block, sizeof block) > 0) {
    }
  }
  // The frame lines' reader never reads, in either timing: the decoding
  // ends as the recording does.
  const std::string frames = generate("frames.ook", {"--repeat", "8000", "remote:5"});
  for (const char* timing : {"poll", "edge"}) {
    SCOPED_TRACE(std::string("decoding, ") + timing);
    RunOptions o = replay(frames);
    o.env.push_back({"GPIO_TIMING", timing});
    o.stdoutTo = fifo;
    o.timeoutSeconds = 20;
    const RunResult r = run({kPulsecap, "0", "--decode", "--json"}, o, stopWhenFull);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pulsecap: SIGTERM ended the decoding while its reader stalled: "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Interrupted system call"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
    char block[65536];
    while (read(reader, block, sizeof block) > 0) {
    }
  }
  close(reader);
}

TEST_F(Pulsecap, FrameLinesThatCannotBeWrittenStopTheDecodingAtOnceWithTheReason) {
  RealClockTurn turn;  // polls on the real clock
  // A minute of frames in real time, in either timing. (Probe frames,
  // whose wide windows polling on a busy machine still meets.)
  const std::string frames = generate("frames.ook", {"--repeat", "1000", "probe:21,1,5"});
  for (const char* timing : {"poll", "edge"}) {
    SCOPED_TRACE(timing);
    RunOptions o;
    o.env = {{"GPIO_REPLAY", frames}, {"GPIO_TIMING", timing}};
    o = RealClockTurn::polled(o);
    const RunResult piped =
        run({"bash", "-c", kPulsecap + " 0 --decode | head -1 >/dev/null; exit ${PIPESTATUS[0]}"}, o);
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_EQ(piped.err, "pulsecap: cannot write the frames to standard output: Broken pipe\n");
    EXPECT_LT(piped.seconds, 30) << "decoded on after the reader went away";
    o.stdoutTo = "/dev/full";
    const RunResult full = run({kPulsecap, "0", "--decode"}, o);
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_EQ(full.err, "pulsecap: cannot write the frames to standard output: No space left on device\n");
    EXPECT_LT(full.seconds, 30) << "decoded on after the disk was full";
  }
}

TEST_F(Pulsecap, AReaderOfTheFrameLinesThatStallsMissesNoFrame) {
  RealClockTurn turn;  // polls on the real clock
  // Frames polled on the real clock, their JSON lines into a pipe of 4 KiB
  // read only after eight and a half seconds: the pipe fills after about
  // three. (Probe frames, whose wide windows polling on a busy machine
  // still meets.)
  const std::string frames = generate("frames.ook", {"--repeat", "1000", "probe:21,1,5"});
  const std::string fifo = dir + "/frames.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  RunOptions o;
  o.env = {{"GPIO_REPLAY", frames}, {"GPIO_TIMING", "poll"}};
  o.stdoutTo = fifo;
  o = RealClockTurn::polled(o);
  std::string text;
  const RunResult r = run({kPulsecap, "0", "--decode", "--json", "-t", "9.5"}, o, [&](int) {
    waitFor([] { return false; }, 8.5);
    fcntl(reader, F_SETFL, 0);
    char block[65536];
    for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  });
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A frame every 60 ms or so all along: none missed for the time the reader
  // stalled (a miss or two of polling on a busy machine aside).
  std::vector<long> millis;
  for (const std::string& l : lines(text)) {
    unsigned h = 0, m = 0, sec = 0, ms = 0;
    ASSERT_EQ(std::sscanf(l.c_str(), "{\"time\":\"%*d-%*d-%*dT%u:%u:%u.%uZ\"", &h, &m, &sec, &ms), 4) << l;
    millis.push_back(((h * 60L + m) * 60L + sec) * 1000L + ms);
  }
  ASSERT_GT(millis.size(), 60u) << text;
  for (std::size_t k = 1; k < millis.size(); ++k) {
    const long apart = (millis[k] - millis[k - 1] + 86400000L) % 86400000L;
    EXPECT_LT(apart, 1000) << "frame " << k << ":\n" << text;
  }
}

TEST_F(Pulsecap, OnTheVirtualClockAReaderOfTheFrameLinesThatStallsGetsEveryLine) {
  // 8000 frames polled on the virtual clock, their JSON lines (far more
  // than the frame lines' buffer holds) into a pipe of 4 KiB read only
  // after two seconds: the decoding waits for the reader, as the recording
  // does, and every line arrives.
  const std::string frames = generate("frames.ook", {"--noise", "3", "--jitter", "30", "--repeat", "8000", "remote:5"});
  const std::string fifo = dir + "/frames.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  RunOptions o = replay(frames);
  o.env.push_back({"GPIO_TIMING", "poll"});
  o.stdoutTo = fifo;
  o.timeoutSeconds = 120;
  std::string text;
  const RunResult r = run({kPulsecap, "0", "--decode", "--json"}, o, [&](int) {
    waitFor([] { return false; }, 2);
    fcntl(reader, F_SETFL, 0);
    char block[65536];
    for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  });
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(text.size(), 300000u);  // more than the buffer and the pipe hold
  // The lines a reader that never stalls gets, without their times.
  o.stdoutTo.clear();
  const RunResult unstalled = run({kPulsecap, "0", "--decode", "--json"}, o);
  ASSERT_EQ(unstalled.status, 0) << unstalled.err;
  auto untimed = [](const std::string& out) {
    std::vector<std::string> frames;
    for (const std::string& l : lines(out)) frames.push_back(l.substr(l.find("\"protocol\"")));
    return frames;
  };
  EXPECT_GT(lines(unstalled.out).size(), 7000u);
  ASSERT_EQ(lines(text).size(), lines(unstalled.out).size());
  EXPECT_TRUE(untimed(text) == untimed(unstalled.out));
}

TEST_F(Pulsecap, APolledRecordingOfAReplayHoldsWhatTheReplayHolds) {
  const std::string source = generate("s.ook", {"high:1000000", "remote:5", "raw:2725"});
  const std::string recorded = dir + "/polled.ook";
  ASSERT_EQ(run({kPulsecap, "0", "-o", recorded}, replay(source)).status, 0);
  std::vector<recording::PulsePair> sent, got;
  std::string error;
  ASSERT_TRUE(recording::readPulseFile(source, sent, error)) << error;
  ASSERT_TRUE(recording::readPulseFile(recorded, got, error)) << error;
  // The same lines, each LOW as long, and nothing after the last.
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(got[i].space, sent[i].space) << i;
  EXPECT_NE(got.back().space, 0u);
}

TEST_F(Pulsecap, TimeoutsAreCountedApartFromTheWidths) {
  const RunResult r = analyze(generate("quiet.ook", {"high:3500000", "remote:5"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  3 timeouts (a second without a whole LOW pulse), not in the widths below\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": 66 LOW pulses as"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("     0-49 "), std::string::npos) << r.out;
  // LOWs shorter than a poll measure 0, as a timeout does, but came within
  // the second: widths, not timeouts.
  const RunResult glitches = analyze(generate("glitches.ook", {"high:2500000", "low:1", "high:300", "low:1", "high:300",
                                                               "low:2", "remote:5"}));
  EXPECT_EQ(glitches.status, 0) << glitches.err;
  EXPECT_NE(glitches.out.find(": 69 LOW pulses as"), std::string::npos) << glitches.out;
  EXPECT_NE(glitches.out.find("  2 timeouts (a second without a whole LOW pulse), not in the widths below\n"),
            std::string::npos)
      << glitches.out;
  EXPECT_NE(glitches.out.find("\n     0-49   | "), std::string::npos) << glitches.out;
  EXPECT_NE(glitches.out.find("  3\n", glitches.out.find("\n     0-49   | ")), std::string::npos) << glitches.out;
  // The axis reaches the lock of a probe whose clock runs 1.2 slow.
  const RunResult slow = analyze(generate("slow.ook", {"--clock-scale", "1.2", "probe:21,1,5"}));
  EXPECT_NE(slow.out.find("  3250-3299 | "), std::string::npos) << slow.out;
}

TEST_F(Pulsecap, SpansOverAnHourDecodeInOtherReadersOfTheFormat) {
  // rtl_433's flex decoder for the remote's frame, by its LOW widths.
  const std::string flex = "n=r,m=OOK_PPM,s=300,l=1380,g=2000,r=6000,bits>=30";
  const std::string expected = "{64}5555555555566555";
  for (const char* before : {"high:7200000001", "low:4000000000"}) {
    SCOPED_TRACE(before);
    const std::string file = generate("hour.ook", {before, "remote:5"});
    const RunResult r = runRtl433(dir, {"-r", file, "-X", flex});
    EXPECT_NE((r.out + r.err).find(expected), std::string::npos) << r.out << r.err;
    // And ours replay it as one span.
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(file, pulses, error)) << error;
  }
}

TEST_F(Pulsecap, NoOutputLandsOnAnInputOrOnAnotherOutput) {
  const std::string source = generate("source.ook", {"high:1000000", "remote:5"});
  const std::string rec = dir + "/rec.ook", other = dir + "/other.ook";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool replaying;      // GPIO_REPLAY=rec
    std::string stdoutTo;  // "" captured
    std::string err;
  };
  const Case cases[] = {
      {"the picture onto the recording", {"--analyze", rec, "--svg", rec}, false, "",
       "pulsecap: --svg '" + rec + "' is the recording being analyzed: draw into another file\n"},
      {"the analysis onto the recording", {"--analyze", rec}, false, rec,
       "pulsecap: standard output is the recording being analyzed ('" + rec + "'): send the analysis elsewhere\n"},
      {"the analysis onto the picture", {"--analyze", source, "--svg", rec}, false, rec,
       "pulsecap: standard output is the picture (--svg '" + rec + "'): send the analysis elsewhere\n"},
      {"a recording onto the replayed file", {"0"}, true, rec,
       "pulsecap: standard output is the recording being replayed (GPIO_REPLAY): send it elsewhere\n"},
      {"frames onto the replayed file", {"0", "--decode"}, true, rec,
       "pulsecap: standard output is the recording being replayed (GPIO_REPLAY): send it elsewhere\n"},
      {"frames onto the recording", {"0", "--decode", "-o", rec}, false, rec,
       "pulsecap: standard output is the recording (-o '" + rec + "'): send the frames elsewhere\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(rec, readFile(source));
    std::vector<std::string> argv{kPulsecap};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunOptions o = replay(c.replaying ? rec : source);
    o.stdoutTo = c.stdoutTo;
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err + "Try 'pulsecap --help'.\n");
    EXPECT_EQ(readFile(rec), readFile(source));  // nothing written
  }
  // /dev/null and terminals are no files to lose: frames and recording
  // both to /dev/null are fine, and so is an analysis beside its picture.
  RunOptions o = replay(source);
  o.stdoutTo = "/dev/null";
  EXPECT_EQ(run({kPulsecap, "0", "--decode", "-o", "/dev/null"}, o).status, 0);
  const RunResult drawn = analyze(source, {"--svg", other});
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_NE(readFile(other).find("<svg"), std::string::npos);
}

TEST_F(Pulsecap, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, "pulsecap: give the PIN to record\n"},
      {{"0", "1"}, 2, "pulsecap: one PIN only\n"},
      {{"0", "-t", "0"}, 2, "pulsecap: -t: '0' is not a number of seconds from 0.000001 to 31536000000\n"},
      // Under a microsecond would record for ever; past any limit is none.
      {{"0", "-t", "1e-7"}, 2, "pulsecap: -t: '1e-7' is not a number of seconds from 0.000001"},
      {{"0", "-t", "inf"}, 2, "pulsecap: -t: 'inf' is not a number of seconds from 0.000001"},
      {{"0", "-t", "1e300"}, 2, "pulsecap: -t: '1e300' is not a number of seconds from 0.000001"},
      // The number is the argument whole: no blank before it either.
      {{"0", "-t", " 5"}, 2, "pulsecap: -t: ' 5' is not a number of seconds from 0.000001"},
      {{"0", "-t", "\t5"}, 2, "pulsecap: -t: '\t5' is not a number of seconds from 0.000001"},
      {{"0", "-o", ""}, 2, "pulsecap: -o needs a FILE name ('-' for standard output)\n"},
      {{"--analyze", "x.ook", "--svg", ""}, 2, "pulsecap: --svg needs the name of the picture to write\n"},
      {{"0", "--svg", "x.svg"}, 2, "pulsecap: --svg goes with --analyze\n"},
      {{"--analyze", dir + "/missing.ook"}, 2,
       "pulsecap: cannot open '" + dir + "/missing.ook': No such file or directory\n"},
      {{"--bogus"}, 2, "pulsecap: unknown option '--bogus'\n"},
      // One of each: a second would silently replace the first.
      {{"0", "-o", "a.ook", "-o", "b.ook"}, 2, "pulsecap: -o given twice\n"},
      {{"0", "-t", "5", "-t", "6"}, 2, "pulsecap: -t given twice\n"},
      {{"--analyze", "a.ook", "--analyze", "b.ook"}, 2, "pulsecap: --analyze given twice\n"},
      {{"--analyze", "a.ook", "--svg", "a.svg", "--svg", "b.svg"}, 2, "pulsecap: --svg given twice\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> argv{kPulsecap};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  const RunResult help = run({kPulsecap, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("255  GPIO setup failed"), std::string::npos);
}

}  // namespace
