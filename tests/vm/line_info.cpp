// line_info: prints who holds a GPIO line, as the kernel reports it
// (GPIO_V2_GET_LINEINFO_IOCTL): the consumer's name, or "unused".
//
//   line_info CHIP OFFSET
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: line_info CHIP OFFSET\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "line_info: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  gpio_v2_line_info info{};
  info.offset = static_cast<unsigned>(std::atoi(argv[2]));
  if (ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) {
    std::fprintf(stderr, "line_info: %s line %s: %s\n", argv[1], argv[2], std::strerror(errno));
    return 1;
  }
  if (info.flags & GPIO_V2_LINE_FLAG_USED)
    std::printf("%.*s\n", static_cast<int>(sizeof info.consumer), info.consumer);
  else
    std::printf("unused\n");
  return 0;
}
