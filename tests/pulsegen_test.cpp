// pulsegen's files as rtl_433 reads them, and rtl_433's files as the
// programs replay them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/protocol_list.h"
#include "pulse/signal_format.h"
#include "recording/recording_file.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

// Adds nothing to ReplayTest but a suite name of its own, so these tests print and filter as
// Pulsegen.*.
class Pulsegen : public ReplayTest {};

// rtl_433's -A analysis, from "Analyzing pulses..." on.
std::string analyze(const std::string& file) {
  // The run gets the directory part of `file`, so `file` has to be a path with a slash in it.
  const RunResult r = runRtl433(file.substr(0, file.rfind('/')), {"-r", file, "-A"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both streams are joined, so the report is found whichever of the two rtl_433 prints it on.
  const std::string all = r.out + r.err;
  const std::size_t at = all.find("Analyzing pulses...");
  EXPECT_NE(at, std::string::npos) << "rtl_433 printed:\n" << all;
  // EXPECT_NE does not stop the function, and substr(npos) would throw. The empty string instead
  // makes the caller's own searches fail with a readable message.
  return at == std::string::npos ? "" : all.substr(at);
}

TEST_F(Pulsegen, Rtl433ReadsARemoteFrameWithTheIntendedWidths) {
  const std::string a = analyze(generate("remote.ook", {"--gap", "20000", "remote:12345678"}));
  // 1 lock + 64 data pulses, each after a 300 us HIGH, then the gap.
  // rtl_433 counts in 4 us samples: 2750 shows as 2748.
  EXPECT_NE(a.find("Total count:   66"), std::string::npos) << a;
  // All the HIGHs share one width. The 66th is the one that stands between the last data pulse and
  // the gap: 1 + 64 + 1.
  EXPECT_NE(a.find("count:   66,  width:  300 us [300;300]"), std::string::npos) << a;
  // 2750 / 4 is 687.5, cut to 687 samples, or 2748 us. 1380 and 20000 divide by 4 and show
  // unchanged.
  EXPECT_NE(a.find("width: 2748 us [2748;2748]"), std::string::npos) << a;
  EXPECT_NE(a.find("width: 1380 us [1380;1380]"), std::string::npos) << a;
  EXPECT_NE(a.find("width: 20000 us [20000;20000]"), std::string::npos) << a;
}

// A scratch directory is named at random; rtl_433 would read "7k5CtZ" as a
// sample rate of 7.5 kHz and every width with it. Our peer runs read the
// same widths wherever the file is.
TEST_F(Pulsegen, Rtl433ReadsTheSameWidthsWhateverTheScratchDirectoryIsCalled) {
  const std::string sub = dir + "/radio433-test-7k5CtZ";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string file = sub + "/remote.ook";
  // The bytes are copied as they are, so the directory name is the one thing that can change what
  // rtl_433 measures.
  writeFile(file, readFile(generate("remote.ook", {"--gap", "20000", "remote:12345678"})));
  const std::string a = analyze(file);
  EXPECT_NE(a.find("width: 2748 us [2748;2748]"), std::string::npos) << a;
  EXPECT_NE(a.find("width: 1380 us [1380;1380]"), std::string::npos) << a;
}

TEST_F(Pulsegen, Rtl433ReadsAProbeFrameWithTheIntendedWidths) {
  const std::string a = analyze(generate("probe.ook", {"probe:21,1,5"}));
  // Temperature, sign and code take 7 + 1 + 4 = 12 bits, each sent as a pair of pulses: 1 lock +
  // 24 data + 1 before the gap = 26.
  EXPECT_NE(a.find("Total count:   26"), std::string::npos) << a;
  // The lock (2725) and the long pulses (2500) fall in one bucket.
  EXPECT_NE(a.find("[2500;2724]"), std::string::npos) << a;
  EXPECT_NE(a.find("width: 1000 us [1000;1000]"), std::string::npos) << a;
}

TEST_F(Pulsegen, FilesRewrittenByRtl433DecodeToTheSameValues) {
  // The long HIGH comes first because codecatch checks that the pin ever reads HIGH before it
  // listens for a code.
  const std::string remote = generate("remote.ook", {"high:500000", "remote:12345678"});
  const std::string probe = generate("probe.ook", {"--gap", "4000000", "probe:21,1,5", "probe:3,0,7"});
  for (const std::string& file : {remote, probe}) {
    // The rewritten copy goes beside the original as FILE.rtl, and the programs below replay that
    // copy, not pulsegen's own file.
    const RunResult w = runRtl433(dir, {"-r", file, "-w", "OOK:" + file + ".rtl"});
    ASSERT_EQ(w.status, 0) << w.err;
  }
  EXPECT_NE(readFile(remote + ".rtl").find(";pulse data"), std::string::npos);

  const RunResult code = run({kCodecatch, "0"}, replay(remote + ".rtl"));
  EXPECT_EQ(code.status, 0) << code.err;
  EXPECT_EQ(code.out, "12345678\n");

  RunOptions o = replay(probe + ".rtl");
  o.env.push_back({"PATH", fakePhpPath()});
  const RunResult readings = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(readings.status, 0) << readings.err;
  // The arguments come in the order code, temperature, sign: probe:21,1,5 becomes "5 21 1". The
  // temperature is passed without its sign, so probe:3,0,7 gives 3 with a 0 after it.
  EXPECT_NE(readings.out.find("php s.php UPDATE_ENGINE_STATE  5 21 1\n"), std::string::npos)
      << readings.out;
  EXPECT_NE(readings.out.find("php s.php UPDATE_ENGINE_STATE  7 3 0\n"), std::string::npos)
      << readings.out;
}

TEST_F(Pulsegen, JitterAndNoiseFollowTheSeed) {
  const std::vector<std::string> args{"--jitter", "80", "--noise", "4", "remote:5", "probe:1,1,1"};
  // Each file is read back before the next call, so the second run with seed 3 may overwrite the
  // first one's file.
  auto seeded = [&](const char* seed) {
    std::vector<std::string> a{"--seed", seed};
    a.insert(a.end(), args.begin(), args.end());
    return readFile(generate(std::string("s") + seed + ".ook", a));
  };
  EXPECT_EQ(seeded("3"), seeded("3"));
  EXPECT_NE(seeded("3"), seeded("4"));
}

TEST_F(Pulsegen, SpansLongerThanALineMayHoldAreSplitIntoLinesTheReplayTakes) {
  struct Case {
    std::vector<std::string> items;
    std::uint64_t highBeforeFirstLow, high, low;  // totals, in us
  };
  const Case cases[] = {
      {{"low:3600000000", "low:1"}, 0, 0, 3600000001},
      {{"high:2000000000", "high:2000000000"}, 4000000000, 4000000000, 0},
      // The frame's own 300 us HIGH joins the hour before it.
      {{"high:3600000000", "raw:2725"}, 3600000300, 3600000600, 2725 + 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items[0]);
    std::vector<recording::PulsePair> pulses;
    std::string error;
    // A successful read is itself part of the test: the reader has to accept every line the long
    // spans were split into.
    ASSERT_TRUE(recording::readPulseFile(generate("long.ook", c.items), pulses, error)) << error;
    // 64-bit sums, so that adding up many long lines cannot wrap.
    std::uint64_t high = 0, low = 0, before = 0;
    for (const recording::PulsePair& p : pulses) {
      high += p.mark;
      // Tested before this line's space is added, so the HIGH that leads into the first LOW still
      // counts. In the third case that is 3600000000 + 300; the 300 us HIGH before the gap comes
      // later and goes into `high` alone.
      if (low == 0) before += p.mark;
      low += p.space;
    }
    EXPECT_EQ(before, c.highBeforeFirstLow);
    EXPECT_EQ(high, c.high);
    EXPECT_EQ(low, c.low);
  }
}

TEST_F(Pulsegen, JitterMovesTheFramesAndLeavesTheNoiseAlone) {
  // Sorts the pulse lines into leading noise and the frame. A LOW under 181 us is noise until the
  // first longer one; from there on everything is frame, however short.
  auto split = [&](const char* jitter) {
    std::vector<std::string> noise, frame;
    for (const std::string& line : lines(readFile(generate(
             "j.ook", {"--seed", "3", "--noise", "5", "--jitter", jitter, "remote:5"})))) {
      if (line.empty() || line[0] == ';') continue;
      (std::stoul(line.substr(line.find(' ') + 1)) < 181 && frame.empty() ? noise : frame)
          .push_back(line);
    }
    return std::make_pair(noise, frame);
  };
  const auto still = split("0"), jittered = split("100");
  EXPECT_EQ(still.first.size(), 5u);
  // Both runs use seed 3, so equal noise shows that jitter does not disturb the random values the
  // noise is made from.
  EXPECT_EQ(still.first, jittered.first);
  EXPECT_NE(still.second, jittered.second);
}

TEST_F(Pulsegen, NoisePulsesStayInTheirRangeAndFramesStillDecode) {
  const std::string file =
      generate("noise.ook", {"--noise", "30", "--noise-range", "40,90", "high:500000", "remote:77"});
  int noise = 0;
  for (const std::string& line : lines(readFile(file))) {
    if (line.empty() || line[0] == ';') continue;
    const unsigned space = std::stoul(line.substr(line.find(' ') + 1));
    // The limit lies well above the 90 us asked for, so a noise pulse that is somewhat too long is
    // still caught here and fails the check. A line with a LOW of 0 would fail too, so the long
    // HIGH has to share a line with a LOW.
    if (space < 181) {
      EXPECT_GE(space, 40u);
      EXPECT_LE(space, 90u);
      ++noise;
    }
  }
  // Exactly 30 for two items: the plain HIGH brings no noise of its own.
  EXPECT_EQ(noise, 30);
  EXPECT_EQ(run({kCodecatch, "0"}, replay(file)).out, "77\n");
}

TEST_F(Pulsegen, TheHelpsNominalLengthsAreTheLengthsItSends) {
  const RunResult help = run({kPulsegen, "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  // "  probe:  lock 2725, short 1000, long 2500"
  struct Case {
    const char* name;
    const char* item;  // a frame whose first pair is long-short
  };
  for (const Case& c : {Case{"probe", "probe:127,0,0"}, Case{"remote", "remote:67108863"}}) {
    SCOPED_TRACE(c.name);
    const std::size_t at = help.out.find("  " + std::string(c.name) + ":", help.out.find("Nominal lengths"));
    ASSERT_NE(at, std::string::npos) << help.out;
    unsigned lock = 0, shortPulse = 0, longPulse = 0;
    ASSERT_EQ(std::sscanf(help.out.c_str() + at + std::strlen(c.name) + 3, " lock %u, short %u, long %u", &lock,
                          &shortPulse, &longPulse),
              3)
        << help.out.substr(at, 60);
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(generate(std::string(c.name) + ".ook", {c.item}), pulses, error))
        << error;
    ASSERT_GE(pulses.size(), 3u);
    EXPECT_EQ(pulses[0].space, lock);
    EXPECT_EQ(pulses[1].space, longPulse);
    EXPECT_EQ(pulses[2].space, shortPulse);
  }
  // Every item the generator takes is in its help.
  EXPECT_NE(help.out.find("probe:TEMP,POSITIVE,CODE  temperature-probe frame: 0..127, 0|1, 0..15"),
            std::string::npos);
  EXPECT_NE(help.out.find("remote:CODE[,TRAILING]    remote frame: 26-bit code, 6 trailing bits (default 0)"),
            std::string::npos);
  const std::string items = help.out.substr(0, help.out.find("\nOptions:"));
  for (const char* name : {"nexus", "ev1527", "rcswitch1", "rcswitch2", "rcswitch3", "rcswitch4", "rcswitch5",
                           "rcswitch6"}) {
    EXPECT_NE(items.find("\n  " + std::string(name) + ":"), std::string::npos) << name << "\n" << items;
    EXPECT_EQ(run({kPulsegen, std::string(name) + (std::string(name) == "nexus" ? ":1,1,2.0,50" : ":5")}).status, 0)
        << name;
  }
}

TEST_F(Pulsegen, RefusesWhatItCannotSend) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"probe:128,0,0"}, {"probe:1,2,0"}, {"probe:1,1"},
        {"remote:67108864"}, {"remote:1,64"}, {"raw:12,x"}, {"beep:3"}, {"--repeat"},
        {"--bogus", "remote:1"}, {"--repeat", "0", "remote:1"}, {"high:0"}, {"low:0", "high:0"},
        {"--clock-scale", " 1", "remote:1"}}) {
    std::vector<std::string> argv{kPulsegen};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("pulsegen: "), std::string::npos);
  }
}

// A file size limit (ulimit -f) is a write that fails, as /dev/full is:
// said, status 1, and the file ends at its last whole line.
TEST_F(Pulsegen, AFileSizeLimitIsAWriteThatFailsAndTheFileEndsAtAWholeLine) {
  const std::string file = dir + "/g.ook";
  const RunResult r =
      run({"bash", "-c", "ulimit -f 4; exec '" + kPulsegen + "' --repeat 60 remote:1 > '" + file + "'"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "pulsegen: cannot write to standard output: File too large\n");
  const std::string text = readFile(file);
  ASSERT_GT(text.size(), 1000u);
  EXPECT_LE(text.size(), 4096u);
  EXPECT_EQ(text.back(), '\n') << text.substr(text.size() - 40);
  std::vector<recording::PulsePair> pulses;
  std::string error;
  EXPECT_TRUE(recording::readPulseFile(file, pulses, error)) << error;
  EXPECT_EQ(error, "");
  const RunResult full = run({"bash", "-c", "exec '" + kPulsegen + "' remote:1 > /dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "pulsegen: cannot write to standard output: No space left on device\n");
}

// Time on the line comes from the items, or from what the options add to a
// frame of nothing: noise pulses, or jitter (at least 1 us a width).
TEST_F(Pulsegen, AFrameOfNothingIsSentWhenNoiseOrJitterGiveItTime) {
  struct Case {
    std::vector<std::string> args;
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{{"--high", "0", "--gap", "0", "raw:0"}, false},
                                         {{"--high", "0", "--gap", "0", "--noise", "2", "raw:0"}, true},
                                         {{"--high", "0", "--gap", "0", "--jitter", "5", "raw:0"}, true}}) {
    std::vector<std::string> argv{kPulsegen};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv);
    // The argument after the two zeroed widths tells the cases apart: "raw:0", "--noise" or
    // "--jitter".
    const std::string which = c.args[4];
    ASSERT_EQ(r.status, c.sent ? 0 : 2) << which << ": " << r.err;
    // A refused case has no recording to read back.
    if (!c.sent) continue;
    const std::string path = dir + "/sent.ook";
    writeFile(path, r.out);
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(path, pulses, error)) << which << ": " << error;
    EXPECT_FALSE(pulses.empty()) << which;
  }
}

// The pulses of a file, as MARK SPACE pairs.
std::vector<recording::PulsePair> pairsOf(const std::string& file) {
  std::vector<recording::PulsePair> pulses;
  std::string error;
  EXPECT_TRUE(recording::readPulseFile(file, pulses, error)) << error;
  return pulses;
}

// A receiver's noise: LOWs in every data window of every protocol, in no
// lock or sync window unless asked for, HIGHs of 20 us to 3 ms.
TEST_F(Pulsegen, ReceiverNoiseFallsInEveryDataWindowAndInLockWindowsOnlyWhenAsked) {
  for (const bool locks : {false, true}) {
    SCOPED_TRACE(locks ? "--noise-locks" : "no lock lookalikes");
    std::vector<std::string> args{"--seed", "5", "--noise", "4000", "--noise-model", "receiver",
                                  "--high", "1", "--gap", "0", "raw:1"};
    if (locks) args.insert(args.begin(), "--noise-locks");
    std::vector<recording::PulsePair> pulses = pairsOf(generate("rx.ook", args));
    ASSERT_EQ(pulses.size(), 4002u);
    pulses.resize(4000);  // the frame, then its last HIGH
    unsigned inLocks = 0;
    for (const protocols::Protocol& p : protocols::protocols()) {
      for (const pulse::Band& b : pulse::bands(p.format)) {
        if (b.level != pulse::kLow) continue;
        unsigned in = 0;
        for (const recording::PulsePair& q : pulses) in += b.window.contains(static_cast<unsigned>(q.space));
        if (b.sync) {
          inLocks += in;
        } else {
          EXPECT_GT(in, 0u) << p.name << " " << b.name;
        }
      }
    }
    if (locks) {
      EXPECT_GT(inLocks, 200u);
    } else {
      EXPECT_EQ(inLocks, 0u);
    }
    for (const recording::PulsePair& q : pulses) {
      EXPECT_GE(q.mark, 20u);
      EXPECT_LE(q.mark, 3000u);
    }
  }
}

// Receiver noise is drawn apart from the jitter: the same file without the
// noise holds the same frames, to the microsecond.
TEST_F(Pulsegen, ReceiverNoiseLeavesTheFramesAsTheyAreWithoutIt) {
  auto frames = [&](const char* noise) {
    std::vector<std::string> kept;
    const std::vector<recording::PulsePair> pulses = pairsOf(generate(
        "f.ook", {"--seed", "9", "--jitter", "60", "--noise", noise, "--noise-model", "receiver", "--noise-in-gap",
                  "--gap", "1000000", "--repeat", "3", "high:1000000", "probe:21,1,5", "ev1527:10863601"}));
    for (const recording::PulsePair& p : pulses) kept.push_back(std::to_string(p.mark) + " " + std::to_string(p.space));
    return kept;
  };
  const std::vector<std::string> quiet = frames("0"), noisy = frames("30");
  EXPECT_GT(noisy.size(), quiet.size() + 60);
  // Every frame's lines after the first pulse show up in the noisy file in
  // the same order.
  std::size_t at = 0;
  for (std::size_t i = 1; i < quiet.size(); ++i) {
    if (quiet[i].size() > 7 && quiet[i].substr(quiet[i].size() - 7) == "1000000") continue;  // a gap, shortened by noise in it
    while (at < noisy.size() && noisy[at] != quiet[i]) ++at;
    ASSERT_LT(at, noisy.size()) << "line " << i << " '" << quiet[i] << "' of the quiet file is missing";
  }
}

// --noise-in-gap: noise after a gap takes its time from the gap's second
// half, and none comes between frames sent with no gap.
TEST_F(Pulsegen, NoiseInAGapTakesItsTimeFromTheGap) {
  struct Case {
    std::uint32_t gap;
    bool noiseBetween;
  };
  for (const Case& c : {Case{0, false}, Case{100, false}, Case{100000, true}}) {
    SCOPED_TRACE(c.gap);
    auto total = [&](const char* noise) {
      std::uint64_t us = 0;
      const std::vector<recording::PulsePair> pulses = pairsOf(generate(
          "g.ook", {"--noise", noise, "--noise-model", "receiver", "--noise-in-gap", "--gap", std::to_string(c.gap),
                    "--repeat", "3", "probe:1,1,1"}));
      for (const recording::PulsePair& p : pulses) us += p.mark + p.space;
      return std::make_pair(us, pulses.size());
    };
    const auto quiet = total("0"), noisy = total("10");
    // Noise before the first frame is added; the rest sits in the gaps.
    const auto first = pairsOf(generate("g1.ook", {"--noise", "10", "--noise-model", "receiver", "--gap",
                                                   std::to_string(c.gap), "probe:1,1,1"}));
    std::uint64_t firstNoise = 0;
    for (std::size_t i = 0; i < 10; ++i) firstNoise += first[i].mark + first[i].space;
    EXPECT_EQ(noisy.first, quiet.first + firstNoise);
    EXPECT_EQ(noisy.second > quiet.second + 10, c.noiseBetween);
  }
}

TEST_F(Pulsegen, AsymmetryStretchesTheHighsOfFramesAndShortensTheirLows) {
  struct Case {
    const char* asymmetry;
    std::uint64_t mark, space;
  };
  for (const Case& c : {Case{"0", 300, 1000}, Case{"50", 350, 950}, Case{"-100", 200, 1100}}) {
    const std::vector<recording::PulsePair> pulses =
        pairsOf(generate("a.ook", {"--asymmetry", c.asymmetry, "--gap", "5000", "raw:1000,1000"}));
    ASSERT_EQ(pulses.size(), 3u) << c.asymmetry;
    EXPECT_EQ(pulses[1].mark, c.mark) << c.asymmetry;
    EXPECT_EQ(pulses[1].space, c.space) << c.asymmetry;
    EXPECT_EQ(pulses[0].mark, c.mark) << c.asymmetry;
    EXPECT_EQ(pulses[0].space, c.space) << c.asymmetry;
    // The gap is left as it is, after the frame's last (stretched) HIGH.
    EXPECT_EQ(pulses[2].mark, c.mark) << c.asymmetry;
    EXPECT_EQ(pulses[2].space, 5000u) << c.asymmetry;
  }
}

TEST_F(Pulsegen, RefusesNoiseAndAsymmetryOptionsThatDoNotFit) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--asymmetry", "x", "raw:1"}, {"--asymmetry", "10001", "raw:1"},
        {"--asymmetry", "--5", "raw:1"}, {"--noise-model", "pink", "raw:1"},
        {"--noise-locks", "--noise", "3", "--noise-model", "range", "raw:1"},
        {"--noise-range", "20,180", "--noise-model", "receiver", "raw:1"},
        {"--noise-model", "receiver", "--noise-range", "20,180", "raw:1"}}) {
    std::vector<std::string> argv{kPulsegen};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("pulsegen: "), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Peak resident memory, in kB, of pulsegen writing `args` into /dev/null.
long peakKb(const std::string& dir, const std::vector<std::string>& args) {
  const std::string out = dir + "/time";
  std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", out, kPulsegen};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  // What the address sanitizer keeps of freed memory is its own.
  o.env = {{"ASAN_OPTIONS", "quarantine_size_mb=1"}};
  o.stdoutTo = "/dev/null";
  o.timeoutSeconds = 300;
  const RunResult r = run(argv, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return std::stol(readFile(out));
}

std::vector<std::string> repeated(std::size_t n, const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), items.begin(), items.end());
  return out;
}

}  // namespace

// The recording is written as it is made: what pulsegen holds does not grow
// with the repeats of a burst (one packet of them all) nor with the items.
TEST_F(Pulsegen, WhatItHoldsDoesNotGrowWithTheRepeatsOrTheItems) {
  if (!fileExists("/usr/bin/time")) GTEST_SKIP() << "no /usr/bin/time";
  struct Case {
    std::vector<std::string> few, many;
  } cases[] = {
      // 37,000 lines in one packet against 1,850,000: once 600 MB.
      {{"--repeat", "1000", "nexus:171,2,-5.3,64"}, {"--repeat", "50000", "nexus:171,2,-5.3,64"}},
      {{"--repeat", "1000", "--jitter", "40", "--noise", "20", "--noise-in-gap", "ev1527:1"},
       {"--repeat", "50000", "--jitter", "40", "--noise", "20", "--noise-in-gap", "ev1527:1"}},
      // 100 items against 2,500, of each kind: once 45 MB.
      {repeated(20, {"nexus:171,2,-5.3,64", "ev1527:5", "probe:21,1,5", "remote:9", "raw:500,700"}),
       repeated(500, {"nexus:171,2,-5.3,64", "ev1527:5", "probe:21,1,5", "remote:9", "raw:500,700"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.many.front() + " " + c.many[1]);
    const long few = peakKb(dir, c.few);
    const long many = peakKb(dir, c.many);
    EXPECT_LT(many, few + 8 * 1024) << few << " kB, then " << many << " kB";
  }
}

// Written as it is made, the file is the one the whole recording held in
// memory made: the checksums and sizes below are of files written that way,
// across the options, with packets of up to 92,501 lines, spans split over
// lines within and between them, and 10,000 high: and low: items in one
// packet.
TEST_F(Pulsegen, AFileWrittenAsItIsMadeIsTheSameAsOneMadeWhole) {
  struct Case {
    std::vector<std::string> args;
    const char* sha256;
    long bytes;
  };
  std::vector<Case> cases = {
      {{"nexus:171,2,-5.3,64"}, "19c3b135bf73373e5684504d6220363c46060a617523e20d240263bcf83405c4", 4065},
      {{"--repeat", "2000", "nexus:171,2,-5.3,64"},
       "e49e0bb8554204428cc95668ff92cd08e69af1b7b1bc2b9db583276746119359", 666071},
      {{"--repeat", "2000", "--jitter", "50", "--seed", "7", "--noise", "30", "--noise-model", "receiver",
        "--noise-locks", "nexus:1,1,20.5,50", "ev1527:12345"},
       "725ee6b9b9590ce9fd11f39eacbb1cd03b39b777abccbd393c0ed5f4cddd3bcc", 1089211},
      {{"--repeat", "1500", "--noise", "20", "--noise-in-gap", "--gap", "20000", "--jitter", "40", "--asymmetry",
        "80", "--clock-scale", "1.04", "ev1527:777", "rcswitch2:4095,12", "probe:21,1,5"},
       "cc1ba0d670ce0f61305d1f861885724187f6ee8b29d5756a619db985d73d065d", 1092964},
      {{"--repeat", "3000", "--noise", "5", "--noise-range", "100,900", "--asymmetry", "-60", "--clock-scale",
        "0.97", "--seed", "99", "remote:4242", "raw:500,700,0,3000", "high:5000000000", "low:7200000000",
        "rcswitch6:1,12"},
       "809eb21dcb17662392f6a28ec531d90b53b065a87bb9849abb4c9104b3765ae5", 2490008},
      {{"--repeat", "2500", "--gap", "0", "--high", "0", "--jitter", "3", "--noise", "2", "--noise-in-gap",
        "raw:0,5,0", "nexus:9,3,-40.0,1,0"},
       "7a94cff9c43a472b2156fc32586f5eada2bae5d3ba51db67aa17855d04464d01", 896428},
      {{"--noise", "10", "--noise-in-gap", "--repeat", "5", "probe:1,0,3", "high:100", "probe:2,1,4", "low:100",
        "remote:1"},
       "c275e63eb77bb507a31c0ad232ef4e5a5e9056c6b01591cd432d7cacf4b96309", 6602},
      {{"--repeat", "1000", "--noise", "50", "--noise-model", "receiver", "--jitter", "60", "--seed", "3", "--gap",
        "1000", "--noise-in-gap", "rcswitch5:123456", "rcswitch4:99,32", "rcswitch3:5", "probe:100,0,15",
        "remote:67108863,63", "rcswitch1:77"},
       "edd47b4ce6fd9f6350da4793ea0d145149762834d329408eff96ff88e9a03339", 1787577},
      {{"--repeat", "2000", "--gap", "3600000", "high:4000000000", "low:9000000000", "nexus:5,1,0.0,10", "high:3",
        "low:3", "ev1527:1", "low:0"},
       "1ac92aae308881227b29fe412982dff891fb0ae694a3dbf91b6951bbe42d7984", 1118229},
      {{"--jitter", "45", "--noise", "8", "--asymmetry", "70", "--clock-scale", "1.03", "nexus:171,2,-5.3,64",
        "ev1527:5", "rcswitch2:1", "probe:3,1,2", "remote:9"},
       "c30b9d329b7053af46657998395749ded55fdb4f477cd87af3dcef4bcc884011", 9544},
  };
  std::vector<std::string> holds{"--jitter", "5"};
  for (const std::string& item : repeated(10000, {"high:1", "low:2"})) holds.push_back(item);
  holds.push_back("probe:1,1,1");
  cases.push_back({holds, "d0a40388a98b6ece4d461690a60761a3831fd6f2bb13f601b4db0594e2d9c615", 40291});
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    std::string text;
    for (std::size_t i = 0; i < c.args.size() && i < 14; ++i) text += c.args[i] + " ";
    SCOPED_TRACE(text);
    const std::string file = dir + "/made" + std::to_string(n) + ".ook";
    writeFile(file, "");
    RunOptions o;
    o.stdoutTo = file;
    o.timeoutSeconds = 300;
    std::vector<std::string> argv{kPulsegen};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, o);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.bytes);
    const RunResult sum = run({"sha256sum", file});
    ASSERT_EQ(sum.status, 0) << sum.err;
    EXPECT_EQ(sum.out.substr(0, 64), c.sha256);
  }
}
