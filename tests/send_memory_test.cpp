// What pulsesend holds does not grow with what it sends: frames are made as
// they are sent, a burst's repeats one at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

class SendMemory : public ReplayTest {
 protected:
  // Peak resident memory, in kB, of pulsesend sending `args` into nothing
  // on the virtual clock.
  long peakKb(const std::vector<std::string>& args) {
    const std::string out = dir + "/time";
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", out, PULSESEND_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    // What the address sanitizer keeps of freed memory is its own.
    o.env = {{"GPIO_RECORD", "/dev/null"}, {"ASAN_OPTIONS", "quarantine_size_mb=1"}};
    o.timeoutSeconds = 300;
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::stol(readFile(out));
  }
};

TEST_F(SendMemory, AHundredThousandRepeatsTakeNoMoreThanAThousand) {
  if (!fileExists("/usr/bin/time")) GTEST_SKIP() << "no /usr/bin/time";
  // 5,000,000 edges against 50,000: once 300 MB, now the same.
  const long few = peakKb({"--repeat", "1000", "0", "ev1527:1"});
  const long many = peakKb({"--repeat", "100000", "0", "ev1527:1"});
  EXPECT_LT(many, few + 8 * 1024) << few << " kB, then " << many << " kB";
}

}  // namespace
