// The character-device backend end to end, on a stand-in chip preloaded
// into the programs (this machine has no GPIO): what they ask the kernel
// for, and what they do with the answers.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

class Chardev : public ReplayTest {
 protected:
  std::string log = dir + "/chip.log";

  RunOptions chip(std::vector<std::pair<std::string, std::string>> extra = {}) {
    RunOptions o;
    o.unset = {"GPIO_REPLAY", "GPIO_BACKEND"};
    o.env = {{"LD_PRELOAD", FAKE_GPIOCHIP_LIB},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"},
             {"GPIO_CHIP", "/fake/gpiochip0"},
             {"FAKE_GPIOCHIP_LOG", log}};
    o.env.insert(o.env.end(), extra.begin(), extra.end());
    o.timeoutSeconds = 30;
    return o;
  }
};

TEST_F(Chardev, CodecatchRequestsTheHeaderLineAsAPlainInputAndReadsItOncePerSample) {
  // The line reads LOW: the presence probe's 50 samples, then "Wrong GPIO".
  struct Case {
    std::string pin;
    unsigned offset;
  };
  // The pin is read as atoi reads it: "010" is 10, "0x10" is 0.
  for (const Case& c : {Case{"0", 17}, Case{"2", 27}, Case{"7", 4}, Case{"30", 0}, Case{"29", 21},
                        Case{"010", 8}, Case{"+5", 24}, Case{"0x10", 17}, Case{"7abc", 4}}) {
    SCOPED_TRACE(c.pin);
    std::remove(log.c_str());
    const RunResult r = run({kCodecatch, c.pin}, chip());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Wrong GPIO\n");
    EXPECT_EQ(readFile(log), "request offset=" + std::to_string(c.offset) +
                                 " flags=input consumer=codecatch lines=1\nreads 50\n");
  }
}

TEST_F(Chardev, ALineThatReadsHighPassesThePresenceProbe) {
  // Held HIGH, the line passes the probe and codecatch listens past it, for
  // a lock that never comes: the chip counts a hundredth read, then the
  // test ends it.
  std::remove(log.c_str());
  const RunResult r = run({kCodecatch, "0"}, chip({{"FAKE_GPIOCHIP_LEVEL", "1"}}), [&](int pid) {
    waitFor([&] { return readFile(log).find("reads 100\n") != std::string::npos || !isAlive(pid); },
            20);
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(readFile(log).find("reads 100\n"), std::string::npos);
}

TEST_F(Chardev, APinOffTheHeaderIsASetupFailure) {
  const RunResult k = run({kCodecatch, "17"}, chip());
  EXPECT_EQ(k.status, 255);
  EXPECT_EQ(k.out, "");
  EXPECT_EQ(withoutSchedulerLine(k.err), "codecatch: GPIO setup failed: pin 17 is not on the 40-pin header\n");
  const RunResult t = run({kThermowatch, "s.php", "40"}, chip());
  EXPECT_EQ(t.status, 255);
  EXPECT_EQ(t.out,
            "Demarrage du programme\nLibrairie Wiring PI introuvable, veuillez lier cette librairie...\n");
  EXPECT_EQ(t.err, "thermowatch: GPIO setup failed: pin 40 is not on the 40-pin header\n");
  EXPECT_FALSE(fileExists(log));  // no line was asked for
}

TEST_F(Chardev, ALineInUseIsASetupFailureThatSaysSo) {
  const RunResult r = run({kThermowatch, "s.php", "0"}, chip({{"FAKE_GPIOCHIP_BUSY", "1"}}));
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "thermowatch: GPIO setup failed: cannot request line 17 of /fake/gpiochip0: Device or "
            "resource busy\n");
}

TEST_F(Chardev, AChipThatIsNotTheHeadersIsStillUsedWhenNamed) {
  // GPIO_CHIP names the chip outright: its label is not checked.
  std::remove(log.c_str());
  const RunResult r =
      run({kCodecatch, "0"}, chip({{"FAKE_GPIOCHIP_LABEL", "gpio-mockup-A"}, {"FAKE_GPIOCHIP_LEVEL", "0"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Wrong GPIO\n");
}

}  // namespace
