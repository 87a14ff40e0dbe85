// The character device's output line, on the stand-in chip linked into this
// test (tests/fake-gpiochip): what pinMode(OUTPUT) asks the kernel for, each
// write a set-values ioctl, a chip that goes away a lost line; and the
// sending loop driving it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpio/board.h"
#include "gpio/chardev_line.h"
#include "gpio/clock.h"
#include "gpio/timed_sender.h"
#include "support/run_program.h"

namespace {

std::vector<std::string> lost;
void noteLost(const std::string& why) { lost.push_back(why); }

// The board functions and the environment keep their state between tests run in one process, so
// the fixture resets both around each test.
class ChardevOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the settings below, so that neither the caller's shell nor an earlier test
    // can choose a replay, the timing or a fault.
    for (const char* name : kNames) unsetenv(name);
    setenv("GPIO_CHIP", "/fake/gpiochip0", 1);
    setenv("FAKE_GPIOCHIP_LOG", log.c_str(), 1);
    lost.clear();
    board::onLineLost(noteLost);
  }
  void TearDown() override {
    for (const char* name : kNames) unsetenv(name);
    unsetenv("GPIO_CHIP");
    unsetenv("FAKE_GPIOCHIP_LOG");
    // The hook goes first, so nothing that startReplay does to the old line can reach noteLost.
    board::onLineLost(nullptr);
    board::startReplay({}, board::ReplayClock::Virtual);  // lets the line go
  }
  // A variable that a new test sets belongs here too, or it would stay set for later tests. The
  // two that SetUp gives values are unset by name in TearDown.
  static constexpr const char* kNames[] = {"GPIO_REPLAY", "GPIO_RECORD",        "GPIO_BACKEND",
                                           "GPIO_TIMING", "FAKE_GPIOCHIP_BUSY", "FAKE_GPIOCHIP_NO_V2",
                                           "FAKE_GPIOCHIP_GONE_AFTER", "FAKE_GPIOCHIP_HOLDER"};
  std::string log = testing_support::makeTempDir() + "/chip.log";
  // Empty while no log exists, so a test that expected calls fails on its comparison.
  std::string chipLog() { return testing_support::fileExists(log) ? testing_support::readFile(log) : ""; }
  // Line 17 of the stand-in chip, requested as an output for the sender.
  static void requestLine17(board::ChardevChip& chip, board::ChardevOutput& line) {
    std::string error;
    ASSERT_TRUE(chip.open("/fake/gpiochip0", error)) << error;
    ASSERT_TRUE(line.requestOutput(17, "sender", 0, error)) << error;
  }
};

TEST_F(ChardevOutput, PinModeOutputRequestsTheHeaderLineAsAnOutputLowAndEachWriteSetsIt) {
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  ASSERT_EQ(board::pinMode(0, board::OUTPUT), 0) << board::setupErrorMessage();
  board::digitalWrite(0, board::HIGH);
  board::digitalWrite(0, board::LOW);
  board::digitalWrite(0, board::HIGH);
  // The whole log is compared, so an extra request or write would fail too. Pin 0 comes out as
  // offset 17, and the low level goes with the request, ahead of the three writes.
  EXPECT_EQ(chipLog(),
            "request offset=17 flags=output buffer=0 attrs=1 consumer=chardev_output_tests lines=1\n"
            "output-values 0\n"
            "set 1\nset 0\nset 1\n");
  EXPECT_TRUE(lost.empty());
}

TEST_F(ChardevOutput, AnInputStaysAsItWasBesideIt) {
  setenv("GPIO_TIMING", "poll", 1);
  ASSERT_EQ(board::wiringPiSetup(), 0) << board::setupErrorMessage();
  ASSERT_EQ(board::pinMode(0, board::INPUT), 0) << board::setupErrorMessage();
  ASSERT_EQ(board::pinMode(2, board::OUTPUT), 0) << board::setupErrorMessage();
  EXPECT_EQ(board::lineDescription(), "line 17 of /fake/gpiochip0");
  EXPECT_EQ(chipLog(),
            "request offset=17 flags=input buffer=0 attrs=0 consumer=chardev_output_tests lines=1\n"
            "request offset=27 flags=output buffer=0 attrs=1 consumer=chardev_output_tests lines=1\n"
            "output-values 0\n");
}

TEST_F(ChardevOutput, ALineInUseOrOffTheHeaderIsRefusedWithItsReason) {
  ASSERT_EQ(board::wiringPiSetup(), 0);
  // pinMode takes a pin number, not a line offset: offset 17 is pin 0, while pin 17 has no place
  // on the header. Setup itself succeeds; the refusal comes from pinMode.
  EXPECT_EQ(board::pinMode(17, board::OUTPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::Hardware);
  EXPECT_EQ(board::setupErrorMessage(), "pin 17 is not on the 40-pin header");

  // A line another program holds is a setting to change, named with its
  // holder when the kernel tells it.
  setenv("FAKE_GPIOCHIP_BUSY", "1", 1);
  ASSERT_EQ(board::wiringPiSetup(), 0);
  EXPECT_EQ(board::pinMode(0, board::OUTPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::setupErrorMessage(),
            "cannot request line 17 of /fake/gpiochip0 as an output: Device or resource busy "
            "(another program holds it)");

  setenv("FAKE_GPIOCHIP_HOLDER", "thermowatch", 1);
  ASSERT_EQ(board::wiringPiSetup(), 0);
  EXPECT_EQ(board::pinMode(0, board::OUTPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);
  EXPECT_EQ(board::setupErrorMessage(),
            "cannot request line 17 of /fake/gpiochip0 as an output: Device or resource busy "
            "(\"thermowatch\" holds it)");
}

TEST_F(ChardevOutput, AKernelWithoutTheV2InterfaceGetsALineHandle) {
  setenv("FAKE_GPIOCHIP_NO_V2", "1", 1);
  ASSERT_EQ(board::wiringPiSetup(), 0);
  ASSERT_EQ(board::pinMode(0, board::OUTPUT), 0) << board::setupErrorMessage();
  board::digitalWrite(0, board::HIGH);
  // Searched rather than compared whole, so other lines around the handle's request do not matter.
  // The handle starts low too: default=0.
  const std::string text = chipLog();
  EXPECT_NE(text.find("request-v1 offset=17 consumer=chardev_output_tests output default=0\nset 1\n"),
            std::string::npos)
      << text;
}

TEST_F(ChardevOutput, AWriteAfterTheChipWentAwayIsALostLineSaidOnce) {
  setenv("FAKE_GPIOCHIP_GONE_AFTER", "1000", 1);
  ASSERT_EQ(board::wiringPiSetup(), 0);
  ASSERT_EQ(board::pinMode(0, board::OUTPUT), 0);
  // Outlasts the chip, so both writes below fail, yet only one entry may reach the list.
  board::delay(5);
  board::digitalWrite(0, board::HIGH);
  board::digitalWrite(0, board::LOW);
  EXPECT_EQ(lost, (std::vector<std::string>{"GPIO line 17 of /fake/gpiochip0 lost: the chip went away"}));
}

TEST_F(ChardevOutput, TheSendingLoopSetsEachLevelInTurnAndLeavesTheLineLow) {
  board::ChardevChip chip;
  board::ChardevOutput line(chip);
  ASSERT_NO_FATAL_FAILURE(requestLine17(chip, line));
  board::MonotonicClock clock;
  board::SendReport report;
  // Three spans make four edges. Counted from the first, they are due at 0 (HIGH), 300 (LOW), 700
  // (HIGH) and 900, the closing LOW when the last span ends.
  ASSERT_TRUE(board::sendSpans(line, clock, {{1, 300}, {0, 400}, {1, 200}}, {}, report)) << report.error;
  ASSERT_EQ(report.edges.size(), 4u);
  for (std::size_t i = 1; i < report.edges.size(); ++i)
    EXPECT_GE(report.edges[i].sentNanos, report.edges[i].dueNanos);  // never early
  EXPECT_EQ(chipLog(),
            "request offset=17 flags=output buffer=0 attrs=1 consumer=sender lines=1\n"
            "output-values 0\n"
            "set 1\nset 0\nset 1\nset 0\n");
}

TEST_F(ChardevOutput, TheSendingLoopStopsAtAFailedWriteAndTriesLowAtOnce) {
  // Gone well after the first two edges and well before the third.
  setenv("FAKE_GPIOCHIP_GONE_AFTER", "300000", 1);
  board::ChardevChip chip;
  board::ChardevOutput line(chip);
  ASSERT_NO_FATAL_FAILURE(requestLine17(chip, line));
  board::MonotonicClock clock;
  board::SendReport report;
  // The edges fall due at 0, 100 and 1000100, so a chip that goes at 300000 is lost inside the
  // long LOW. The third write is the one that fails, and report.edges keeps the two that went.
  EXPECT_FALSE(board::sendSpans(line, clock, {{1, 100}, {0, 1000000}, {1, 100}}, {}, report));
  EXPECT_EQ(report.error, "GPIO line 17 of /fake/gpiochip0 lost: the chip went away");
  EXPECT_EQ(report.edges.size(), 2u);  // HIGH and LOW went; the chip was gone by the next HIGH
}

}  // namespace
