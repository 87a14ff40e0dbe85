// A long run of thermowatch on the virtual clock: over 10,000 probe frames,
// noise between them, broken frames mixed in, and frames sent while it
// pauses. Checked from the outside: its output, php's arguments, its memory
// and open files, and the processes it leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "protocols/probe.h"

namespace {

using namespace testing_support;

constexpr std::uint64_t kHigh = 300;         // HIGH before each pulse
constexpr std::uint64_t kGap = 10000;        // LOW after each frame
constexpr std::uint64_t kPause = 3000000;    // thermowatch's pause
constexpr std::uint64_t kMargin = 50000;     // clear of every boundary

enum class Kind { Good, BadPulse, SameClassPair };

struct Frame {
  Kind kind;
  unsigned temperature, positive, code;
  bool heard;
};

// Writes MARK SPACE lines from HIGH and LOW spans and keeps the time.
class Timeline {
 public:
  void high(std::uint64_t us) {
    if (space_ > 0) flush();
    mark_ += us;
    now_ += us;
  }
  void low(std::uint64_t us) {
    space_ += us;
    now_ += us;
  }
  void highUntil(std::uint64_t t) { high(t - now_); }
  std::uint64_t now() const { return now_; }
  std::string text() {
    flush();
    return out_.str();
  }

 private:
  void flush() {
    out_ << mark_ << ' ' << space_ << '\n';
    mark_ = space_ = 0;
  }
  std::uint64_t mark_ = 0, space_ = 0, now_ = 0;
  std::ostringstream out_;
};

struct Soak {
  std::vector<Frame> frames;
  std::string recording;
};

// Each slot: noise, a frame the program hears (one in seven broken), then,
// in every third slot, a frame sent 1.5 s into the pause that follows, and
// idle HIGH with glitches until just after the pause.
Soak makeSoak(int slots) {
  std::mt19937 random(2026);
  auto pick = [&](unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(random);
  };
  Soak soak;
  Timeline line;
  line.high(200000);
  auto glitches = [&](int n) {
    for (int i = 0; i < n; ++i) {
      line.high(pick(200, 2000));
      line.low(pick(20, 180));
    }
  };
  // Sends one frame; returns the time its attempt ends (the end of the last
  // pulse the decoder reads).
  auto send = [&](Frame f) {
    std::vector<unsigned> pulses = protocols::probeFrame(f.temperature, f.positive, f.code);
    std::size_t last = pulses.size() - 1;
    if (f.kind == Kind::BadPulse) {
      last = 1 + pick(0, 23);
      pulses[last] = 1801;  // between the classes: "FAIL? = 1800"
    } else if (f.kind == Kind::SameClassPair) {
      const unsigned pair = pick(0, 11);
      last = 2 + 2 * pair;
      pulses[last] = pulses[last - 1];
    }
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < pulses.size(); ++i) {
      line.high(kHigh);
      line.low(pulses[i]);
      if (i == last) end = line.now();
    }
    line.high(kHigh);
    line.low(kGap);
    soak.frames.push_back(f);
    return end;
  };
  auto values = [&](Kind kind, bool heard) {
    return Frame{kind, pick(0, 127), pick(0, 1), pick(0, 15), heard};
  };

  for (int slot = 0; slot < slots; ++slot) {
    glitches(3);
    const Kind kind = slot % 7 == 3 ? (slot % 2 ? Kind::BadPulse : Kind::SameClassPair) : Kind::Good;
    const std::uint64_t start = line.now();
    const std::uint64_t resume = send(values(kind, true)) + kPause;
    if (slot % 3 == 0) {
      line.highUntil(start + 1500000);
      send(values(Kind::Good, false));
      EXPECT_LT(line.now() + kMargin, resume);  // all of it inside the pause
    }
    line.highUntil(resume - kMargin);
    glitches(2);
    line.highUntil(resume + kMargin);
  }
  line.high(2000000);
  line.low(10);
  soak.recording = line.text();
  return soak;
}

TEST(Soak, TenThousandFramesEachHeardFrameReportedAndHandedToPhpOnce) {
  const Soak soak = makeSoak(7500);
  const std::string dir = makeTempDir();
  const std::string recording = dir + "/soak.ook", phpLog = dir + "/php.log";
  writeFile(recording, soak.recording);

  std::vector<std::string> expectedOut = {"Demarrage du programme", "Pin GPIO configure en entree",
                                          "Attente d'un signal du transmetteur ..."};
  std::vector<std::vector<std::string>> expectedPhp;
  int heard = 0, reported = 0, missed = 0;
  for (const Frame& f : soak.frames) {
    if (!f.heard) {
      ++missed;
      continue;
    }
    ++heard;
    if (f.kind == Kind::BadPulse) expectedOut.push_back("FAIL? = 1800");
    if (f.kind != Kind::Good) {
      expectedOut.push_back("Aucune donnee...");
      continue;
    }
    ++reported;
    const std::string t = std::to_string(f.temperature), p = std::to_string(f.positive),
                      c = std::to_string(f.code);
    for (const std::string& l :
         {std::string("------------------------------"), std::string("Donnees detectees"),
          "temperature = " + t + " C", "positif = " + p, "code sonde = " + c,
          std::string("Execution de la commande PHP..."),
          "php s.php UPDATE_ENGINE_STATE  " + c + " " + t + " " + p, std::string("fake php ran")})
      expectedOut.push_back(l);
    expectedPhp.push_back({"s.php", "UPDATE_ENGINE_STATE", c, t, p});
  }
  ASSERT_GE(soak.frames.size(), 10000u);

  RunOptions o;
  o.env = {{"GPIO_REPLAY", recording},
           {"GPIO_REPLAY_CLOCK", "virtual"},
           {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog},
           {"FAKE_PHP_PARENT", "1"},
           // Under AddressSanitizer: no quarantine of freed memory, so that
           // memory is reused as without it and any growth is the
           // program's; LeakSanitizer also reports leaks at exit.
           {"ASAN_OPTIONS",
            "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
            "detect_leaks=1"}};
  o.timeoutSeconds = 600;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "thermowatch: the replayed recording has ended\n");
  EXPECT_FALSE(r.leftProcesses);

  const std::vector<std::string> out = lines(r.out);
  EXPECT_EQ(out.size(), expectedOut.size());
  for (std::size_t i = 0; i < out.size() && i < expectedOut.size(); ++i)
    ASSERT_EQ(out[i], expectedOut[i]) << "output line " << i + 1;

  std::vector<std::vector<std::string>> runs;
  std::vector<std::pair<long, long>> parent;  // RSS kB, open files, at each run
  for (const std::string& l : lines(readFile(phpLog))) {
    if (l.rfind("run ", 0) == 0) {
      runs.emplace_back();
    } else if (l.rfind("parent ", 0) == 0) {
      std::istringstream in(l.substr(7));
      long rss = 0, fds = 0;
      in >> rss >> fds;
      parent.emplace_back(rss, fds);
    } else if (!runs.empty()) {
      runs.back().push_back(l);
    }
  }
  EXPECT_EQ(runs, expectedPhp);
  ASSERT_GT(parent.size(), 100u);
  const auto atHundred = parent[99], atEnd = parent.back();
  long peak = 0;
  for (const auto& p : parent) peak = std::max(peak, p.first);
  // The script's pidfd is opened as soon as the script is started, while
  // the stand-in counts: each count has it or not. A descriptor lost a
  // cycle shows as thousands more.
  EXPECT_LE(atEnd.second, atHundred.second + 1) << "open files grew";
  // A page or so of slack; a leak of a few bytes a cycle over thousands of
  // cycles shows as more.
  EXPECT_LE(atEnd.first, atHundred.first + 32) << "memory grew, in kB";

  std::cout << "soak: frames sent " << soak.frames.size() << ", heard " << heard << " (reported "
            << reported << ", rejected " << heard - reported << "), missed by design (sent in a "
            << "pause) " << missed << "; RSS at php run 100 " << atHundred.first
            << " kB, at the last " << atEnd.first << " kB, peak " << peak << " kB; open files "
            << atHundred.second << " -> " << atEnd.second << "; " << r.seconds << " s\n";
}

}  // namespace
