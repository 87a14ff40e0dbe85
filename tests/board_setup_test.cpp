// The board layer's setup as a program meets it: a pin cannot be made an
// input before a backend is up, nor after a setup that failed.
#include "gpio/board.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(BoardSetup, NoPinIsAnInputWithoutABackendSetUp) {
  // A setup refused for a bad setting leaves no backend behind, whatever
  // was up before it.
  board::startReplay({{1000, 1000}}, board::ReplayClock::Virtual);
  ASSERT_EQ(board::pinMode(0, board::INPUT), 0);
  setenv("GPIO_TIMING", "bogus", 1);
  EXPECT_EQ(board::wiringPiSetup(), -1);
  unsetenv("GPIO_TIMING");
  EXPECT_EQ(board::setupError(), board::SetupError::BadSetting);

  EXPECT_EQ(board::pinMode(0, board::INPUT), -1);
  EXPECT_EQ(board::setupError(), board::SetupError::Hardware);
  EXPECT_EQ(board::setupErrorMessage(),
            "pinMode(0) before a successful wiringPiSetup(): no GPIO backend is set up");
  EXPECT_EQ(board::digitalRead(0), board::LOW);
  EXPECT_EQ(board::edgeSource(), nullptr);

  // A replay started afresh is a backend again.
  board::startReplay({{1000, 1000}}, board::ReplayClock::Virtual);
  EXPECT_EQ(board::pinMode(0, board::INPUT), 0);
  EXPECT_EQ(board::digitalRead(0), board::HIGH);
}

}  // namespace
