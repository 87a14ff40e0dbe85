// Finding the header's GPIO chip in a fixture tree shaped like /dev, where
// each gpiochipN file holds "LABEL LINES" (or "EACCES" for a chip that
// cannot be opened) in place of the chip-info ioctl.
#include "gpio/chip_discovery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "gpio/chardev_line.h"
#include "support/run_program.h"

namespace {

// Takes the place of board::readChipInfo in findHeaderChip, with the same wording when a chip
// cannot be opened. A file holding "pinctrl-rp1 54" gives that label and 54 lines.
bool fixtureReader(const std::string& path, board::ChipInfo& info, std::string& error) {
  std::ifstream in(path);
  std::string label;
  in >> label >> info.lines;
  // No number follows EACCES, so there is no line count to use, and the function returns before it
  // sets the label.
  if (label == "EACCES") {
    error = "cannot open " + path + ": Permission denied";
    return false;
  }
  info.label = label;
  return true;
}

struct Chip {
  std::string name, content;
};

// Each call fills a folder of its own, so no case sees another's chips. An empty list gives an
// empty folder.
std::string makeDev(const std::vector<Chip>& chips) {
  const std::string dir = testing_support::makeTempDir();
  for (const Chip& c : chips) testing_support::writeFile(dir + "/" + c.name, c.content);
  return dir;
}

TEST(ChipDiscovery, PicksTheHeaderChipOfEachBoard) {
  struct Case {
    const char* board;
    std::vector<Chip> chips;
    std::string found;
  };
  // Together the cases pin down three rules: the label must name a fitting pin controller, the
  // chip needs at least 28 lines, and the lowest number wins among those that pass. On the earlier
  // Pi 5 gpiochip0 has 32 lines, enough by count, yet its label rules it out and gpiochip4 is
  // found. Numbers are not compared as text, which would put gpiochip10 before gpiochip2.
  const Case cases[] = {
      {"Raspberry Pi 4", {{"gpiochip0", "pinctrl-bcm2711 58"}, {"gpiochip1", "raspberrypi-exp-gpio 8"}},
       "gpiochip0"},
      {"Raspberry Pi 3", {{"gpiochip1", "raspberrypi-exp-gpio 8"}, {"gpiochip0", "pinctrl-bcm2835 54"}},
       "gpiochip0"},
      {"Raspberry Pi 5, kernel before 6.6.47",
       {{"gpiochip0", "gpio-brcmstb@107d508500 32"},
        {"gpiochip1", "gpio-brcmstb@107d508520 4"},
        {"gpiochip2", "gpio-brcmstb@107d517c00 17"},
        {"gpiochip3", "gpio-brcmstb@107d517c20 6"},
        {"gpiochip4", "pinctrl-rp1 54"}},
       "gpiochip4"},
      {"Raspberry Pi 5, later kernels",
       {{"gpiochip0", "pinctrl-rp1 54"}, {"gpiochip10", "gpio-brcmstb@107d508500 32"}},
       "gpiochip0"},
      {"chips taken in number order, not name order",
       {{"gpiochip10", "pinctrl-bcm2711 58"}, {"gpiochip2", "pinctrl-rp1 54"}}, "gpiochip2"},
      {"other entries ignored, unreadable chips passed over",
       {{"gpiomem", "pinctrl-bcm2711 58"}, {"gpiochipX", "pinctrl-bcm2711 58"},
        {"gpiochip0", "EACCES"}, {"gpiochip1", "pinctrl-bcm2711 58"}},
       "gpiochip1"},
      {"a bcm chip too small for the header passed over",
       {{"gpiochip0", "pinctrl-bcm2835 16"}, {"gpiochip1", "pinctrl-bcm2835 54"}}, "gpiochip1"},
      {"27 lines stop short of BCM 27, 28 reach it",
       {{"gpiochip0", "pinctrl-bcm2835 27"}, {"gpiochip1", "pinctrl-bcm2835 28"}}, "gpiochip1"},
      {"another board's pin controller passed over",
       {{"gpiochip0", "pinctrl-sunxi 224"}, {"gpiochip1", "pinctrl-bcm2711 58"}}, "gpiochip1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    const std::string dev = makeDev(c.chips);
    std::string path, error;
    EXPECT_TRUE(board::findHeaderChip(dev, fixtureReader, path, error)) << error;
    EXPECT_EQ(path, dev + "/" + c.found);
  }
}

TEST(ChipDiscovery, SaysWhyNoChipWasFound) {
  struct Case {
    std::vector<Chip> chips;
    std::string error;  // DEV stands for the fixture folder
  };
  // An empty folder is reported as such. A chip that was read but does not fit gives the general
  // message, even beside an unreadable one. When no chip could be opened, the error of the first,
  // gpiochip0, is passed on.
  const Case cases[] = {
      {{}, "no GPIO chip with a 40-pin header found: no gpiochip devices in DEV"},
      {{{"gpiochip0", "gpio-mockup-A 8"}, {"gpiochip1", "EACCES"}},
       "no GPIO chip with a 40-pin header found"},
      {{{"gpiochip0", "pinctrl-sunxi 224"}, {"gpiochip1", "pinctrl-rockchip 160"}},
       "no GPIO chip with a 40-pin header found"},
      {{{"gpiochip0", "EACCES"}, {"gpiochip1", "EACCES"}},
       "cannot open DEV/gpiochip0: Permission denied"},
  };
  for (const Case& c : cases) {
    const std::string dev = makeDev(c.chips);
    std::string expected = c.error;
    // Two of the expected texts hold no DEV, and replace at npos would throw.
    if (expected.find("DEV") != std::string::npos) expected.replace(expected.find("DEV"), 3, dev);
    std::string path, error;
    EXPECT_FALSE(board::findHeaderChip(dev, fixtureReader, path, error));
    EXPECT_EQ(error, expected);
  }
}

TEST(ChipDiscovery, TheRealReaderSaysWhatIsWrongWithADevice) {
  board::ChipInfo info;
  std::string error;
  // /dev/null opens but does not answer the chip-info ioctl, so this reaches the failure after the
  // open; the missing path below fails at the open itself.
  EXPECT_FALSE(board::readChipInfo("/dev/null", info, error));
#ifdef RADIO433_EMULATED
  // qemu-user passes no GPIO ioctl on to the kernel: it answers ENOSYS.
  EXPECT_EQ(error, "/dev/null is not a GPIO chip: Function not implemented");
#else
  EXPECT_EQ(error, "/dev/null is not a GPIO chip: Inappropriate ioctl for device");
#endif
  // error still holds the message from above, so the comparison also shows that it is replaced,
  // not added to.
  EXPECT_FALSE(board::readChipInfo("/nonexistent/gpiochip0", info, error));
  EXPECT_EQ(error, "cannot open /nonexistent/gpiochip0: No such file or directory");
}

}  // namespace
