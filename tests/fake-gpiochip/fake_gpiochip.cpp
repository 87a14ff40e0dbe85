// A stand-in GPIO chip for the tests, preloaded into a program
// (LD_PRELOAD): opening the path in FAKE_GPIOCHIP_PATH gives a chip that
// answers the kernel's GPIO uAPI ioctls, so the character-device backend
// runs end to end on a machine without GPIO. What it was asked is written
// to FAKE_GPIOCHIP_LOG:
//   "request offset=N flags=F buffer=N attrs=N consumer=NAME lines=N" for a
//     v2 line request, F being "input" with ",edge-rising", ",edge-falling"
//     and any other flag in hex after it;
//     (F is "output" for an output line), then "output-values V" when it
//     sets the line's level from the request on (V the value bits);
//   "request-v1 offset=N consumer=NAME" for a line handle (uAPI v1), with
//     " output default=V" after it for an output;
//   "set V" for each set-values ioctl on an output line (v2 or v1);
//   "reads N" at exit: how many times the line's value was read;
//   "event-reads N" at exit, for an edge line with FAKE_GPIOCHIP_EVENT_READS=1:
//     how many read() calls the program made on it, each after a wakeup to
//     take what the kernel holds;
//   "reads 100" also once the 100th read is made, while the program runs.
// The chip: FAKE_GPIOCHIP_LABEL and FAKE_GPIOCHIP_LINES (pinctrl-bcm2711,
// 58). The line: FAKE_GPIOCHIP_LEVEL is its level (0); FAKE_GPIOCHIP_BUSY=1
// makes its request fail with EBUSY, and FAKE_GPIOCHIP_HOLDER=NAME is the
// consumer its line info then names (without it the chip answers no line
// info, as the ioctl's absence looks); FAKE_GPIOCHIP_NO_EDGES=1 refuses edge
// detection (EINVAL), as a chip without interrupts does; FAKE_GPIOCHIP_NO_V2=1
// answers v2 requests ENOTTY, as a kernel before 5.10 does.
// Edge events: FAKE_GPIOCHIP_EVENTS names a file of "US rising|falling
// [SEQNO]" lines, US counted from the line request. Each becomes readable
// at its time, stamped with it, as the kernel's do; the level follows them;
// after the last the line hangs up, as when the chip goes away.
// FAKE_GPIOCHIP_GONE_AFTER=US takes the chip away US after the line request
// in either timing: value reads and sets fail with ENODEV from then on, as the
// kernel's do, and an edge line hangs up then (after its scripted events,
// whichever comes later). Like the kernel, a request whose padding is not
// zero is refused with EINVAL.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

int chipFd = -1;
int lineFd = -1;
unsigned long reads = 0;
unsigned long eventReads = 0;
bool edgeRequested = false;
std::uint64_t requestedAt = 0;  // monotonic ns of the line request

struct Event {
  std::uint64_t nanos;  // monotonic
  int level;
};
std::vector<Event> events;

const char* env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}
bool flag(const char* name) { return std::strcmp(env(name, "0"), "1") == 0; }

void logLine(const char* text) {
  const char* path = std::getenv("FAKE_GPIOCHIP_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs(text, f);
    std::fclose(f);
  }
}

using OpenFn = int (*)(const char*, int, ...);
OpenFn realOpen() {
  static OpenFn fn = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  return fn;
}

int openDevNull() { return realOpen()("/dev/null", O_RDONLY | O_CLOEXEC); }

bool isFakeChip(const char* path) {
  return path && std::strcmp(path, env("FAKE_GPIOCHIP_PATH", "/fake/gpiochip0")) == 0;
}

std::uint64_t nowNanos() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

int levelNow() {
  int level = std::atoi(env("FAKE_GPIOCHIP_LEVEL", "0")) ? 1 : 0;
  const std::uint64_t now = nowNanos();
  for (const Event& e : events)
    if (e.nanos <= now) level = e.level;
  return level;
}

// FAKE_GPIOCHIP_GONE_AFTER, in ns after the request; 0 when unset.
std::uint64_t goneAfter() {
  const char* v = std::getenv("FAKE_GPIOCHIP_GONE_AFTER");
  return v && *v ? std::strtoull(v, nullptr, 10) * 1000u : 0;
}

bool chipGone() {
  const std::uint64_t after = goneAfter();
  return after != 0 && nowNanos() >= requestedAt + after;
}

bool zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// The line of an edge request: a pipe that a thread writes the scripted
// events into at their times, then hangs up; without a script, a pipe that
// stays open and empty.
int edgeLine() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  const char* script = std::getenv("FAKE_GPIOCHIP_EVENTS");
  const std::uint64_t gone = goneAfter();
  if (script == nullptr && gone == 0) return p[0];  // the write end stays open, unused
  const std::uint64_t start = requestedAt;
  std::vector<gpio_v2_line_event> raw;
  FILE* in = std::fopen(script, "r");
  unsigned long long us = 0;
  char type[16];
  char rest[64];
  std::uint32_t seqno = 0;
  char line[128];
  while (in && std::fgets(line, sizeof line, in)) {
    rest[0] = '\0';
    if (std::sscanf(line, "%llu %15s %63s", &us, type, rest) < 2) continue;
    seqno = rest[0] ? static_cast<std::uint32_t>(std::strtoul(rest, nullptr, 10)) : seqno + 1;
    gpio_v2_line_event e{};
    e.timestamp_ns = start + us * 1000u;
    e.id = std::strcmp(type, "rising") == 0 ? GPIO_V2_LINE_EVENT_RISING_EDGE
                                            : GPIO_V2_LINE_EVENT_FALLING_EDGE;
    e.line_seqno = seqno;
    e.seqno = seqno;
    events.push_back({e.timestamp_ns, e.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? 1 : 0});
    raw.push_back(e);
  }
  if (in) std::fclose(in);
  const int out = p[1];
  std::thread([raw, out, gone, start] {
    // The program may close the line while this still writes: a write error,
    // not a SIGPIPE that would end the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (const gpio_v2_line_event& e : raw) {
      const timespec at{static_cast<time_t>(e.timestamp_ns / 1000000000u),
                        static_cast<long>(e.timestamp_ns % 1000000000u)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
      }
      if (write(out, &e, sizeof e) != static_cast<ssize_t>(sizeof e)) break;
    }
    if (gone != 0) {
      const std::uint64_t t = start + gone;
      const timespec at{static_cast<time_t>(t / 1000000000u), static_cast<long>(t % 1000000000u)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
    }
    close(out);
  }).detach();
  return p[0];
}

void describeFlags(std::uint64_t flags, char* out, std::size_t size) {
  std::snprintf(out, size, "%s%s%s",
                flags & GPIO_V2_LINE_FLAG_INPUT ? "input" : flags & GPIO_V2_LINE_FLAG_OUTPUT ? "output" : "",
                flags & GPIO_V2_LINE_FLAG_EDGE_RISING ? ",edge-rising" : "",
                flags & GPIO_V2_LINE_FLAG_EDGE_FALLING ? ",edge-falling" : "");
  const std::uint64_t named = flags & GPIO_V2_LINE_FLAG_INPUT ? GPIO_V2_LINE_FLAG_INPUT : GPIO_V2_LINE_FLAG_OUTPUT;
  const std::uint64_t others = flags & ~std::uint64_t{named |
                                                      GPIO_V2_LINE_FLAG_EDGE_RISING |
                                                      GPIO_V2_LINE_FLAG_EDGE_FALLING};
  if (others) {
    const std::size_t len = std::strlen(out);
    std::snprintf(out + len, size - len, ",0x%llx", static_cast<unsigned long long>(others));
  }
}

__attribute__((destructor)) void reportReads() {
  if (lineFd < 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "reads %lu\n", reads);
  logLine(text);
  if (!edgeRequested || !flag("FAKE_GPIOCHIP_EVENT_READS")) return;
  std::snprintf(text, sizeof text, "event-reads %lu\n", eventReads);
  logLine(text);
}

int lineRequest(gpio_v2_line_request* req) {
  char flags[96], text[256];
  describeFlags(req->config.flags, flags, sizeof flags);
  std::snprintf(text, sizeof text, "request offset=%u flags=%s buffer=%u attrs=%u consumer=%.*s lines=%u\n",
                req->offsets[0], flags, req->event_buffer_size, req->config.num_attrs,
                static_cast<int>(sizeof req->consumer), req->consumer, req->num_lines);
  logLine(text);
  for (unsigned i = 0; i < req->config.num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; ++i) {
    if (req->config.attrs[i].attr.id != GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) continue;
    std::snprintf(text, sizeof text, "output-values %llu\n",
                  static_cast<unsigned long long>(req->config.attrs[i].attr.values & req->config.attrs[i].mask));
    logLine(text);
  }
  if (flag("FAKE_GPIOCHIP_NO_V2")) {
    errno = ENOTTY;
    return -1;
  }
  if (!zero(req->padding, sizeof req->padding) || !zero(req->config.padding, sizeof req->config.padding)) {
    errno = EINVAL;
    return -1;
  }
  const bool edges = req->config.flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
  if (edges && flag("FAKE_GPIOCHIP_NO_EDGES")) {
    errno = EINVAL;
    return -1;
  }
  if (flag("FAKE_GPIOCHIP_BUSY")) {
    errno = EBUSY;
    return -1;
  }
  requestedAt = nowNanos();
  edgeRequested = edges;
  req->fd = lineFd = edges ? edgeLine() : openDevNull();
  return 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  if (isFakeChip(path)) return chipFd = openDevNull();
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  return realOpen()(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
  va_end(ap);
  return open(path, flags, mode);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using ReadFn = ssize_t (*)(int, void*, size_t);
  static ReadFn realRead = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
  if (fd >= 0 && fd == lineFd && edgeRequested) ++eventReads;
  return realRead(fd, buffer, size);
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
  if (fd >= 0 && fd == chipFd && request == GPIO_V2_GET_LINEINFO_IOCTL && std::getenv("FAKE_GPIOCHIP_HOLDER")) {
    auto* info = static_cast<gpio_v2_line_info*>(arg);
    std::snprintf(info->consumer, sizeof info->consumer, "%s", env("FAKE_GPIOCHIP_HOLDER", ""));
    info->flags = GPIO_V2_LINE_FLAG_USED;
    return 0;
  }
  if (fd >= 0 && fd == chipFd && request == GPIO_V2_GET_LINE_IOCTL)
    return lineRequest(static_cast<gpio_v2_line_request*>(arg));
  if (fd >= 0 && fd == chipFd && request == GPIO_GET_LINEHANDLE_IOCTL) {
    auto* req = static_cast<gpiohandle_request*>(arg);
    char text[160];
    char output[32] = "";
    if (req->flags & GPIOHANDLE_REQUEST_OUTPUT)
      std::snprintf(output, sizeof output, " output default=%u", req->default_values[0]);
    std::snprintf(text, sizeof text, "request-v1 offset=%u consumer=%.*s%s\n", req->lineoffsets[0],
                  static_cast<int>(sizeof req->consumer_label), req->consumer_label, output);
    logLine(text);
    requestedAt = nowNanos();
    req->fd = lineFd = openDevNull();
    return 0;
  }
  if (fd >= 0 && fd == lineFd && request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
    auto* values = static_cast<gpio_v2_line_values*>(arg);
    if (chipGone()) {
      errno = ENODEV;
      return -1;
    }
    if (++reads == 100) logLine("reads 100\n");
    values->bits = (values->mask & 1u) && levelNow() ? 1u : 0u;
    return 0;
  }
  if (fd >= 0 && fd == lineFd && request == GPIOHANDLE_GET_LINE_VALUES_IOCTL) {
    auto* data = static_cast<gpiohandle_data*>(arg);
    if (chipGone()) {
      errno = ENODEV;
      return -1;
    }
    if (++reads == 100) logLine("reads 100\n");
    data->values[0] = static_cast<__u8>(levelNow());
    return 0;
  }
  if (fd >= 0 && fd == lineFd &&
      (request == GPIO_V2_LINE_SET_VALUES_IOCTL || request == GPIOHANDLE_SET_LINE_VALUES_IOCTL)) {
    if (chipGone()) {
      errno = ENODEV;
      return -1;
    }
    const unsigned value = request == GPIO_V2_LINE_SET_VALUES_IOCTL
                               ? static_cast<unsigned>(static_cast<gpio_v2_line_values*>(arg)->bits &
                                                       static_cast<gpio_v2_line_values*>(arg)->mask & 1u)
                               : static_cast<gpiohandle_data*>(arg)->values[0];
    char text[32];
    std::snprintf(text, sizeof text, "set %u\n", value);
    logLine(text);
    return 0;
  }
  using IoctlFn = int (*)(int, unsigned long, ...);
  static IoctlFn realIoctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return realIoctl(fd, request, arg);
}
