// Paths of the programs under test, and small helpers for replay tests.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace testing_support {

inline const std::string kThermowatch = THERMOWATCH_BIN;
inline const std::string kCodecatch = CODECATCH_BIN;
inline const std::string kPulsegen = PULSEGEN_BIN;
inline const std::string kPulsecap = PULSECAP_BIN;
inline const std::string kFakePhpDir = FAKE_PHP_DIR;
inline const std::string kExamples = EXAMPLES_DIR;

// PATH with the stand-in php first.
inline std::string fakePhpPath() {
  const char* path = std::getenv("PATH");
  return kFakePhpDir + ":" + (path ? path : "/usr/bin:/bin");
}

// codecatch's standard error without the line it writes first when it may
// not switch to the real-time class, for tests that do not care which.
// A program on line 17 of the stand-in GPIO chip, logging what it is asked
// into `chipLog`.
inline RunOptions onStandInChip(const std::string& chipLog) {
  RunOptions o;
  o.env = {{"LD_PRELOAD", FAKE_GPIOCHIP_LIB},
           {"ASAN_OPTIONS", "verify_asan_link_order=0"},
           {"GPIO_BACKEND", "chardev"},
           {"GPIO_CHIP", "/fake/gpiochip0"},
           {"FAKE_GPIOCHIP_LOG", chipLog}};
  return o;
}

inline std::string withoutSchedulerLine(const std::string& err) {
  const std::string line = "Failed to switch to realtime scheduler.: Operation not permitted\n";
  return err.rfind(line, 0) == 0 ? err.substr(line.size()) : err;
}

// Standard error without the notes on how the listening was scheduled that
// depend on this machine: codecatch's line when it may not switch to the
// real-time class, pulsecap's when it may not, and pulsecap's count of
// polls that came late on a busy machine.
inline std::string withoutSchedulingNotes(const std::string& err) {
  std::string kept;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    at = end;
    if (line == "Failed to switch to realtime scheduler.: Operation not permitted\n") continue;
    if (line.rfind("pulsecap: listening in the normal scheduling class, the real-time one refused (", 0) == 0) continue;
    if (line.rfind("pulsecap: ", 0) == 0 && line.find(" the polls came more than ") != std::string::npos) continue;
    kept += line;
  }
  return kept;
}

// Polling on the real clock takes a CPU for as long as it runs, and misses
// pulses whenever the scheduler gives its CPU to another task for a tick: on
// a busy two-core machine, with ctest running tests side by side, a poll
// test would fail by chance. A test that polls on the real clock holds a
// turn for its runs: one such test at a time across the test processes (a
// lock file in the scratch area), its programs run in the real-time class
// at its lowest priority, as a receiver on a board listens in that class,
// when the test may do so (`polled`). One CPU stays free for the rest.
class RealClockTurn {
 public:
  RealClockTurn() {
    const char* base = std::getenv("TMPDIR");
    const std::string path = std::string(base && *base ? base : "/tmp") + "/radio433-test-real-clock.lock";
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~RealClockTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RealClockTurn(const RealClockTurn&) = delete;
  RealClockTurn& operator=(const RealClockTurn&) = delete;

  // `o` with its program in the round-robin class at priority 1, when
  // this process may put it there.
  static RunOptions polled(RunOptions o) {
    if (geteuid() == 0) o.wrapper.insert(o.wrapper.begin(), {"chrt", "-r", "1"});
    return o;
  }

 private:
  int fd_ = -1;
};

// rtl_433 reads a sample rate or a frequency from any part of a file's path
// it can parse as one: a scratch directory named "radio433-test-7k5CtZ" is
// read at 7.5 kHz. It runs in `dir` and is given the names under `dir`
// relative, so only the names the test chose are parsed.
inline RunResult runRtl433(const std::string& dir, std::vector<std::string> args) {
  const std::string prefix = dir + "/";
  for (std::string& a : args) {
    for (std::size_t at; (at = a.find(prefix)) != std::string::npos;) a.erase(at, prefix.size());
  }
  args.insert(args.begin(), "rtl_433");
  RunOptions o;
  o.wrapper = {"env", "-C", dir};
  return run(args, o);
}

// A reader that stays open and reads nothing: a FIFO opened here, never
// read while thermowatch runs, then read to its end.
class StalledReader {
 public:
  explicit StalledReader(const std::string& path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~StalledReader() { close(fd_); }
  // What the pipe held: what thermowatch wrote before it stalled.
  std::string readAll() {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }

 private:
  int fd_ = -1;
};

// A test with its own scratch directory.
class ReplayTest : public ::testing::Test {
 protected:
  std::string dir = makeTempDir();

  // Writes a recording made by pulsegen with `args` and returns its path.
  std::string generate(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPulsegen};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = dir + "/" + name;
    writeFile(path, r.out);
    return path;
  }

  // pulsecap --decode --json over a replay on the virtual clock, edge
  // timing: each frame line without its time member.
  std::vector<std::string> decodedJson(const std::string& recording, const std::string& scale = "") {
    RunOptions o = replay(recording);
    o.env.push_back({"GPIO_TIMING", "edge"});
    if (!scale.empty()) o.env.push_back({"PULSE_SCALE", scale});
    const RunResult r = run({PULSECAP_BIN, "0", "--decode", "--json"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& l : lines(r.out)) {
      const std::size_t at = l.find("\"protocol\"");
      EXPECT_EQ(l.rfind("{\"time\":\"", 0), 0u) << l;
      out.push_back(at == std::string::npos ? l : "{" + l.substr(at));
    }
    return out;
  }

  // Options to replay `recording` on the virtual clock.
  static RunOptions replay(const std::string& recording) {
    RunOptions o;
    o.env = {{"GPIO_REPLAY", recording}, {"GPIO_REPLAY_CLOCK", "virtual"}};
    return o;
  }
};

}  // namespace testing_support
