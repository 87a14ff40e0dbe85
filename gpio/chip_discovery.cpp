/*
 * Turns a device directory into the path of one chip. Names are filtered and numbered first, then
 * sorted, and the candidates are read through the caller's reader until one passes both the label
 * and the line-count test. The path is written only on success, the error only on failure.
 */
#include "gpio/chip_discovery.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace board {
namespace {

// The N of "gpiochipN", or -1 for any other name.
long chipNumber(const char* name) {
  static const char kPrefix[] = "gpiochip";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return -1;
  const char* digits = name + sizeof kPrefix - 1;
  // Six digits at most keep strtol in range even where long has 32 bits.
  if (*digits == '\0' || std::strlen(digits) > 6) return -1;
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return -1;
  return std::strtol(digits, nullptr, 10);
}

}  // namespace

bool isHeaderChipLabel(const std::string& label) {
  // Searching back from position 0 can match only at the start: a prefix test.
  return label.rfind("pinctrl-bcm", 0) == 0 || label.find("rp1") != std::string::npos;
}

bool findHeaderChip(const std::string& devDir, ChipReader read, std::string& path,
                    std::string& error) {
  DIR* dir = opendir(devDir.c_str());
  if (dir == nullptr) {
    error = "cannot open " + devDir + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::pair<long, std::string>> chips;
  while (const dirent* entry = readdir(dir)) {
    const long n = chipNumber(entry->d_name);
    if (n >= 0) chips.emplace_back(n, devDir + "/" + entry->d_name);
  }
  closedir(dir);
  // readdir promises no order; comparing numbers first puts gpiochip2 before gpiochip10, which
  // sorting by name would reverse.
  std::sort(chips.begin(), chips.end());

  std::string firstError;
  bool anyRead = false;
  for (const auto& chip : chips) {
    ChipInfo info;
    std::string why;
    if (!read(chip.second, info, why)) {
      // Reported only if no chip can be read.
      if (firstError.empty()) firstError = why;
      continue;
    }
    anyRead = true;
    // The header's highest line offset is BCM 27.
    if (isHeaderChipLabel(info.label) && info.lines > 27) {
      path = chip.second;
      return true;
    }
  }
  if (chips.empty()) {
    error = "no GPIO chip with a 40-pin header found: no gpiochip devices in " + devDir;
  } else if (!anyRead) {
    error = firstError;
  } else {
    error = "no GPIO chip with a 40-pin header found";
  }
  return false;
}

}  // namespace board
