// Finding the GPIO chip that carries the 40-pin header.
//
// Raspberry Pi 0 to 4: the chip labelled pinctrl-bcm2835 or pinctrl-bcm2711;
// Raspberry Pi 5: pinctrl-rp1. On all of them the header's line offsets are
// BCM numbers.
#pragma once

#include <string>

namespace board {

struct ChipInfo {
  std::string label;
  unsigned lines = 0;
};

// Reads a chip's label and line count from the device at `path`. Returns
// false with `error` ("cannot open /dev/gpiochip0: Permission denied").
using ChipReader = bool (*)(const std::string& path, ChipInfo& info, std::string& error);

// True for the labels of the header's pin controllers: pinctrl-bcm2835,
// pinctrl-bcm2711 and the like, and pinctrl-rp1.
bool isHeaderChipLabel(const std::string& label);

// Looks through the gpiochipN entries of `devDir` in number order and picks
// the first whose label names a header pin controller and that has lines up
// to BCM 27. Returns false with `error`: the first chip's error when no chip
// could be read at all, else "no GPIO chip with a 40-pin header found".
bool findHeaderChip(const std::string& devDir, ChipReader read, std::string& path,
                    std::string& error);

}  // namespace board
