// A stand-in GPIO chip for the tests, preloaded into a program
// (LD_PRELOAD): opening the path in FAKE_GPIOCHIP_PATH gives a chip that
// answers the kernel's GPIO uAPI v2 ioctls, so the character-device
// backend runs end to end on a machine without GPIO. What it was asked is
// written to FAKE_GPIOCHIP_LOG:
//   "request offset=N flags=input consumer=NAME lines=N" for a line request
//   "reads N" at exit: how many times the line's value was read
//   "reads 100" also once the 100th read is made, while the program runs
// FAKE_GPIOCHIP_LABEL and FAKE_GPIOCHIP_LINES describe the chip
// (pinctrl-bcm2711, 58), FAKE_GPIOCHIP_LEVEL is the line's level (0),
// FAKE_GPIOCHIP_BUSY=1 makes the line request fail with EBUSY.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int chipFd = -1;
int lineFd = -1;
unsigned long reads = 0;

const char* env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void logLine(const char* text) {
  const char* path = std::getenv("FAKE_GPIOCHIP_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

int openDevNull() {
  using OpenFn = int (*)(const char*, int, ...);
  static OpenFn realOpen = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  return realOpen("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool isFakeChip(const char* path) { return path && std::strcmp(path, env("FAKE_GPIOCHIP_PATH", "/fake/gpiochip0")) == 0; }

__attribute__((destructor)) void reportReads() {
  if (lineFd < 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "reads %lu\n", reads);
  logLine(text);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  if (isFakeChip(path)) return chipFd = openDevNull();
  using OpenFn = int (*)(const char*, int, ...);
  static OpenFn realOpen = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  return realOpen(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  return open(path, flags, mode);
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (fd >= 0 && fd == chipFd && request == GPIO_GET_CHIPINFO_IOCTL) {
    auto* info = static_cast<gpiochip_info*>(arg);
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->name, sizeof info->name, "gpiochip0");
    std::snprintf(info->label, sizeof info->label, "%s", env("FAKE_GPIOCHIP_LABEL", "pinctrl-bcm2711"));
    info->lines = static_cast<__u32>(std::atoi(env("FAKE_GPIOCHIP_LINES", "58")));
    return 0;
  }
  if (fd >= 0 && fd == chipFd && request == GPIO_V2_GET_LINE_IOCTL) {
    auto* req = static_cast<gpio_v2_line_request*>(arg);
    char text[160];
    const bool inputOnly = req->config.flags == GPIO_V2_LINE_FLAG_INPUT && req->config.num_attrs == 0;
    char flags[32];
    if (inputOnly)
      std::snprintf(flags, sizeof flags, "input");
    else
      std::snprintf(flags, sizeof flags, "0x%llx", static_cast<unsigned long long>(req->config.flags));
    std::snprintf(text, sizeof text, "request offset=%u flags=%s consumer=%.*s lines=%u\n",
                  req->offsets[0], flags, static_cast<int>(sizeof req->consumer), req->consumer,
                  req->num_lines);
    logLine(text);
    if (std::strcmp(env("FAKE_GPIOCHIP_BUSY", "0"), "1") == 0) {
      errno = EBUSY;
      return -1;
    }
    req->fd = lineFd = openDevNull();
    return 0;
  }
  if (fd >= 0 && fd == lineFd && request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
    auto* values = static_cast<gpio_v2_line_values*>(arg);
    if (++reads == 100) logLine("reads 100\n");
    values->bits = (values->mask & 1u) && std::atoi(env("FAKE_GPIOCHIP_LEVEL", "0")) ? 1u : 0u;
    return 0;
  }
  using IoctlFn = int (*)(int, unsigned long, ...);
  static IoctlFn realIoctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return realIoctl(fd, request, arg);
}
