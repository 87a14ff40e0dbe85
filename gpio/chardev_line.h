// One input line through the Linux GPIO character device, kernel uAPI v2
// (<linux/gpio.h>, kernel 5.10 and later): no library needed, so it runs the
// same whichever libgpiod the system has.
#pragma once

#include <string>

#include "gpio/chip_discovery.h"

namespace board {

// Reads a chip's label and line count with GPIO_GET_CHIPINFO_IOCTL.
bool readChipInfo(const std::string& path, ChipInfo& info, std::string& error);

class ChardevLine {
 public:
  ChardevLine() = default;
  ChardevLine(const ChardevLine&) = delete;
  ChardevLine& operator=(const ChardevLine&) = delete;
  ~ChardevLine();

  // Opens the chip: `chipPath` when given (GPIO_CHIP), else the one that
  // carries the 40-pin header under /dev.
  bool openChip(const std::string& chipPath, std::string& error);

  // Requests line `offset` of the open chip as an input, with no change of
  // bias, under the name `consumer`.
  bool requestInput(unsigned offset, const std::string& consumer, std::string& error);

  // The line's level, 0 or 1: one ioctl, nothing else.
  int read();

 private:
  int chipFd_ = -1;
  int lineFd_ = -1;
  std::string chipPath_;
};

}  // namespace board
