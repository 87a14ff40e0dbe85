// Paths of the programs under test, and small helpers for replay tests.
#pragma once

#include <gtest/gtest.h>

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
inline std::string withoutSchedulerLine(const std::string& err) {
  const std::string line = "Failed to switch to realtime scheduler.: Operation not permitted\n";
  return err.rfind(line, 0) == 0 ? err.substr(line.size()) : err;
}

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

  // Options to replay `recording` on the virtual clock.
  static RunOptions replay(const std::string& recording) {
    RunOptions o;
    o.env = {{"GPIO_REPLAY", recording}, {"GPIO_REPLAY_CLOCK", "virtual"}};
    return o;
  }
};

}  // namespace testing_support
