// Both programs when the GPIO cannot be reached, on this machine, which has
// no GPIO chip: a clear reason on standard error, the setup-failure status,
// and nothing on codecatch's standard output.
#include <glob.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

// One row of the table both programs are run against; the reason has no program prefix and no
// newline, as each test adds its own.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  int status;
  std::string reason;  // after "PROGRAM: "
};

// The reasons are matched whole, system error text included: /dev/null exists but rejects a GPIO
// ioctl with ENOTTY, hence "Inappropriate ioctl for device".
const Case kCases[] = {
    {"a chip path that does not exist", {{"GPIO_CHIP", "/nonexistent/gpiochip9"}}, 255,
     "GPIO setup failed: cannot open /nonexistent/gpiochip9: No such file or directory"},
    {"a chip path that is not a chip", {{"GPIO_CHIP", "/dev/null"}}, 255,
     "GPIO setup failed: /dev/null is not a GPIO chip: Inappropriate ioctl for device"},
    // A settings error, which a service restart cannot mend (this build has
    // no wiringPi, as CI's).
    {"wiringPi asked for but not built in", {{"GPIO_BACKEND", "wiringpi"}}, 2,
     "GPIO_BACKEND=wiringpi: this build has no wiringPi support"},
    {"an unknown backend", {{"GPIO_BACKEND", "gpiod"}}, 2,
     "GPIO_BACKEND: 'gpiod' is neither 'wiringpi' nor 'chardev'"},
    {"an unknown timing", {{"GPIO_TIMING", "fast"}}, 2,
     "GPIO_TIMING: 'fast' is neither 'edge' nor 'poll'"},
};

RunOptions hardware(const Case& c) {
  RunOptions o;
  // Listed for removal so that a value set in the shell running the tests cannot decide the
  // outcome; a case brings back just what its env names.
  o.unset = {"GPIO_REPLAY", "GPIO_BACKEND", "GPIO_CHIP", "GPIO_TIMING"};
  o.env = c.env;
  o.timeoutSeconds = 30;
  return o;
}

TEST(GpioErrors, ThermowatchSaysWhyAndTakesItsSetupFailurePath) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run({kThermowatch, "s.php", "0"}, hardware(c));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "thermowatch: " + c.reason + "\n");
    // The status picks the expected output: 255 adds the library message after the start line,
    // while a settings error such as GPIO_TIMING=fast, status 2, leaves the start line alone.
    EXPECT_EQ(r.out, c.status == 255 ? "Demarrage du programme\n"
                                       "Librairie Wiring PI introuvable, veuillez lier cette "
                                       "librairie...\n"
                                     : "Demarrage du programme\n");
  }
}

TEST(GpioErrors, CodecatchSaysWhyOnStandardErrorOnly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run({kCodecatch, "0"}, hardware(c));
    EXPECT_EQ(r.status, c.status);
    // Compared after withoutSchedulerLine, unlike thermowatch's standard error, which must match
    // as it is.
    EXPECT_EQ(withoutSchedulerLine(r.err), "codecatch: " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(GpioErrors, WithNoGpioChipOnTheMachineTheDefaultBackendSaysSo) {
  glob_t g;
  // glob returns 0 only when something matched, so a machine with no chip gives nonzero and the
  // test goes on.
  const bool haveChips = glob("/dev/gpiochip*", 0, nullptr, &g) == 0;
  globfree(&g);
  if (haveChips) GTEST_SKIP() << "this machine has GPIO chips";
  // An empty env leaves the backend, chip and timing all unset; hardware() reads nothing else from
  // the case.
  const Case c{"default", {}, 255, ""};
  // Ends with its own newline, unlike a table reason, so the checks below add none.
  const std::string reason =
      "GPIO setup failed: no GPIO chip with a 40-pin header found: no gpiochip devices in /dev\n";
  const RunResult t = run({kThermowatch, "s.php", "0"}, hardware(c));
  EXPECT_EQ(t.status, 255);
  EXPECT_EQ(t.err, "thermowatch: " + reason);
  const RunResult k = run({kCodecatch, "0"}, hardware(c));
  EXPECT_EQ(k.status, 255);
  EXPECT_EQ(k.out, "");
  EXPECT_EQ(withoutSchedulerLine(k.err), "codecatch: " + reason);
}

}  // namespace
