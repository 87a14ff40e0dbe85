// Which backend a run gets, from its environment and the board.
#include "gpio/backend_choice.h"

#include <gtest/gtest.h>

namespace {

using board::Backend;

TEST(BackendChoice, FollowsTheEnvironmentThenTheBoard) {
  struct Case {
    // A null pointer stands for a variable that is not set. An empty string must give the same
    // result: no replay, and no complaint about the backend.
    const char* replay;
    const char* backend;
    bool built, pi;
    Backend chosen;
    bool badSetting;
    std::string error;
  };
  // Rows run in order of precedence. A replay wins even over the backend "bogus", which then goes
  // unreported; with neither set, WiringPi needs both built and pi, else Chardev.
  const Case cases[] = {
      {"f.ook", "wiringpi", true, true, Backend::Replay, false, ""},
      {"f.ook", "bogus", false, false, Backend::Replay, false, ""},
      {nullptr, nullptr, true, true, Backend::WiringPi, false, ""},
      {"", "", true, false, Backend::Chardev, false, ""},
      {nullptr, nullptr, false, true, Backend::Chardev, false, ""},
      {nullptr, "chardev", true, true, Backend::Chardev, false, ""},
      {nullptr, "wiringpi", true, true, Backend::WiringPi, false, ""},
      {nullptr, "wiringpi", false, true, Backend::None, true,
       "GPIO_BACKEND=wiringpi: this build has no wiringPi support"},
      {nullptr, "wiringpi", true, false, Backend::None, true,
       "GPIO_BACKEND=wiringpi: this board is not a Raspberry Pi (/proc/device-tree/model)"},
      {nullptr, "gpiod", true, true, Backend::None, true,
       "GPIO_BACKEND: 'gpiod' is neither 'wiringpi' nor 'chardev'"},
  };
  for (const Case& c : cases) {
    // Building a std::string from a null pointer is undefined, so an unset value is traced as "-".
    SCOPED_TRACE(std::string(c.replay ? c.replay : "-") + " " + (c.backend ? c.backend : "-") +
                 " built=" + std::to_string(c.built) + " pi=" + std::to_string(c.pi));
    const board::BackendChoice got = board::chooseBackend(c.replay, c.backend, c.built, c.pi);
    EXPECT_EQ(got.backend, c.chosen);
    EXPECT_EQ(got.badSetting, c.badSetting);
    // Compared whole, so a choice that succeeds must leave the message empty.
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(BackendChoice, KnowsARaspberryPiByItsDeviceTreeModel) {
  EXPECT_TRUE(board::namesRaspberryPi("Raspberry Pi 4 Model B Rev 1.4"));
  EXPECT_TRUE(board::namesRaspberryPi("Raspberry Pi 5 Model B Rev 1.0"));
  EXPECT_FALSE(board::namesRaspberryPi(""));
  EXPECT_FALSE(board::namesRaspberryPi("Xunlong Orange Pi Zero"));
  // The words occur here but not at the start, so a plain substring search would fail this line.
  EXPECT_FALSE(board::namesRaspberryPi("Pine64 Raspberry Pi lookalike"));
}

}  // namespace
