#include "gpio/chardev_line.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board {

namespace {

int openDevice(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) error = "cannot open " + path + ": " + std::strerror(errno);
  return fd;
}

bool chipInfoOf(int fd, const std::string& path, ChipInfo& info, std::string& error) {
  gpiochip_info raw{};
  if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &raw) != 0) {
    error = path + " is not a GPIO chip: " + std::strerror(errno);
    return false;
  }
  info.label.assign(raw.label, strnlen(raw.label, sizeof raw.label));
  info.lines = raw.lines;
  return true;
}

}  // namespace

bool readChipInfo(const std::string& path, ChipInfo& info, std::string& error) {
  const int fd = openDevice(path, error);
  if (fd < 0) return false;
  const bool ok = chipInfoOf(fd, path, info, error);
  close(fd);
  return ok;
}

ChardevLine::~ChardevLine() {
  if (lineFd_ >= 0) close(lineFd_);
  if (chipFd_ >= 0) close(chipFd_);
}

bool ChardevLine::openChip(const std::string& chipPath, std::string& error) {
  std::string path = chipPath;
  if (path.empty() && !findHeaderChip("/dev", readChipInfo, path, error)) return false;
  const int fd = openDevice(path, error);
  if (fd < 0) return false;
  ChipInfo info;  // GPIO_CHIP may name anything: make sure it is a chip
  if (!chipInfoOf(fd, path, info, error)) {
    close(fd);
    return false;
  }
  chipFd_ = fd;
  chipPath_ = path;
  return true;
}

bool ChardevLine::requestInput(unsigned offset, const std::string& consumer, std::string& error) {
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  std::strncpy(request.consumer, consumer.c_str(), sizeof request.consumer - 1);
  if (ioctl(chipFd_, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    error = "cannot request line " + std::to_string(offset) + " of " + chipPath_ + ": " +
            std::strerror(errno);
    return false;
  }
  lineFd_ = request.fd;
  return true;
}

int ChardevLine::read() {
  gpio_v2_line_values values{};
  values.mask = 1;
  ioctl(lineFd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
  return static_cast<int>(values.bits & 1u);
}

}  // namespace board
