#include "gpio/chardev_line.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gpio/header_pins.h"
#include "gpio/monotonic_clock.h"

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

// Errors by which a kernel says it has no such request, rather than that
// this one may not be made (EBUSY, EPERM): worth falling back from.
bool notSupported(int error) {
  return error == EINVAL || error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS;
}

// The kernel's cap on a line's event buffer: room for a long burst.
constexpr unsigned kEventBuffer = 1024;
// The fastest a receiver's noise is documented to run, in edges a second.
constexpr long kFastestEdgesPerSecond = 5400;
// After the first event of a batch, wait this long for more before reading
// them all: 30 ms, so that a line that never rests wakes the program about
// 33 times a second, well under 50, while a batch at the fastest noise (162
// events) stays under a sixth of the buffer (1024 events: 190 ms of that
// noise). The timestamps keep the timing; only the latency of a decoded
// frame grows, by at most this much.
constexpr long kBatchNanos = 30000000;
static_assert(kBatchNanos / 1000000 * kFastestEdgesPerSecond / 1000 * 6 < kEventBuffer,
              "a batch fills a sixth of the buffer at most");

}  // namespace

bool readChipInfo(const std::string& path, ChipInfo& info, std::string& error) {
  const OwnedFd fd(openDevice(path, error));
  if (!fd.valid()) return false;
  return chipInfoOf(fd.get(), path, info, error);
}

bool ChardevChip::open(const std::string& chipPath, std::string& error) {
  std::string path = chipPath;
  if (path.empty() && !findHeaderChip("/dev", readChipInfo, path, error)) return false;
  OwnedFd fd(openDevice(path, error));
  if (!fd.valid()) return false;
  ChipInfo info;  // GPIO_CHIP may name anything: make sure it is a chip
  if (!chipInfoOf(fd.get(), path, info, error)) return false;
  fd_ = std::move(fd);
  path_ = path;
  return true;
}

InputLine* ChardevBackend::openInput(int pin, SetupFailure& failure) {
  const int offset = headerLineOffset(pin);
  if (offset < 0) {
    failure = {SetupError::Hardware, "pin " + std::to_string(pin) + " is not on the 40-pin header"};
    return nullptr;
  }
  std::string error;
  const bool wantEdges = timing_ != TimingRequest::Poll;
  auto line = std::make_unique<ChardevLine>(chip_, lost_);
  if (!line->requestInput(static_cast<unsigned>(offset), program_invocation_short_name, wantEdges, error)) {
    failure = {SetupError::Hardware, error};
    return nullptr;
  }
  if (wantEdges && !line->hasEdges()) {
    const std::string why = "the kernel grants no edge detection on line " + std::to_string(offset) +
                            " (" + line->edgeRefusal() + ")";
    if (timing_ == TimingRequest::Edge) {
      failure = {SetupError::Hardware, "GPIO_TIMING=edge: " + why};
      return nullptr;
    }
    std::fprintf(stderr, "%s: %s: timing pulses by polling\n", program_invocation_short_name, why.c_str());
  }
  input_ = std::move(line);
  return input_.get();
}

OutputLine* ChardevBackend::openOutput(int pin, SetupFailure& failure) {
  const int offset = headerLineOffset(pin);
  if (offset < 0) {
    failure = {SetupError::Hardware, "pin " + std::to_string(pin) + " is not on the 40-pin header"};
    return nullptr;
  }
  std::string error;
  auto line = std::make_unique<ChardevOutput>(chip_);
  if (!line->requestOutput(static_cast<unsigned>(offset), program_invocation_short_name, 0, error)) {
    // A line another program holds is a setting to change (another pin,
    // the other program stopped), not a fault of the board.
    failure = {line->busy() ? SetupError::BadSetting : SetupError::Hardware, error};
    return nullptr;
  }
  output_ = std::move(line);
  return output_.get();
}

std::string ChardevLine::description() const {
  return "line " + std::to_string(offset_) + " of " + chip_->path();
}

bool ChardevLine::requestInput(unsigned offset, const std::string& consumer, bool edges,
                               std::string& error) {
  offset_ = offset;
  // Zeroed whole: the kernel refuses non-zero padding.
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  if (edges) {
    // Monotonic timestamps (no clock flag), no debounce: on a Pi debounce is
    // software, jiffy-grained, and swallows short pulses.
    request.config.flags |= GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
    request.event_buffer_size = kEventBuffer;
  }
  std::strncpy(request.consumer, consumer.c_str(), sizeof request.consumer - 1);
  int rc = ioctl(chip_->fd(), GPIO_V2_GET_LINE_IOCTL, &request);
  if (rc != 0 && edges && notSupported(errno)) {
    edgeRefusal_ = std::strerror(errno);
    request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
    request.event_buffer_size = 0;
    edges = false;
    rc = ioctl(chip_->fd(), GPIO_V2_GET_LINE_IOCTL, &request);
  }
  if (rc != 0 && errno == ENOTTY) {
    // A kernel before 5.10: the first interface, for polling only.
    if (edgeRefusal_.empty() && edges) edgeRefusal_ = "the kernel has no GPIO v2 interface";
    return requestV1(offset, consumer, error);
  }
  if (rc != 0) {
    error = "cannot request line " + std::to_string(offset) + " of " + chip_->path() + ": " +
            std::strerror(errno);
    return false;
  }
  lineFd_.reset(request.fd);
  edges_ = edges;
  if (edges_) {
    fcntl(lineFd_.get(), F_SETFL, fcntl(lineFd_.get(), F_GETFL) | O_NONBLOCK);
    // No event reports the level at request time: read it, once. From
    // then on the events tell it. The line's sequence numbers start at 1.
    level_ = read();
    lastSeqno_ = 0;
    haveSeqno_ = true;
    listenFromNow();
  }
  return true;
}

bool ChardevLine::requestV1(unsigned offset, const std::string& consumer, std::string& error) {
  gpiohandle_request request{};
  request.lineoffsets[0] = offset;
  request.lines = 1;
  request.flags = GPIOHANDLE_REQUEST_INPUT;
  std::strncpy(request.consumer_label, consumer.c_str(), sizeof request.consumer_label - 1);
  if (ioctl(chip_->fd(), GPIO_GET_LINEHANDLE_IOCTL, &request) != 0) {
    error = "cannot request line " + std::to_string(offset) + " of " + chip_->path() + ": " +
            std::strerror(errno);
    return false;
  }
  lineFd_.reset(request.fd);
  v1_ = true;
  return true;
}

int ChardevLine::readV1() {
  gpiohandle_data data{};
  if (ioctl(lineFd_.get(), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) != 0) return readFailed();
  return data.values[0] ? 1 : 0;
}

int ChardevLine::readFailed() {
  if (gone_) return 0;
  if (errno == EINTR) return read();
  // The kernel answers ENODEV once the chip behind the line is gone.
  lineGone(errno == ENODEV ? "the chip went away" : std::strerror(errno));
  return 0;
}

std::uint64_t ChardevLine::now() { return monotonicNanos(); }

void ChardevLine::lineGone(const std::string& why) {
  if (gone_) return;
  gone_ = true;
  lost_("GPIO line " + std::to_string(offset_) + " of " + chip_->path() + " lost: " + why);
}

bool ChardevLine::readEvents() {
  while (!gone_) {
    const ssize_t n = ::read(lineFd_.get(), events_, sizeof events_);
    if (n > 0) {
      head_ = 0;
      count_ = static_cast<int>(static_cast<std::size_t>(n) / sizeof events_[0]);
      return count_ > 0;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    lineGone(n == 0 || errno == ENODEV ? "the chip went away" : std::strerror(errno));
  }
  return false;
}

bool ChardevLine::next(std::uint64_t deadline, Edge& edge) {
  while (!gone_) {
    while (head_ < count_) {
      const gpio_v2_line_event& e = events_[head_];
      std::uint32_t lost = 0;
      if (haveSeqno_ && e.line_seqno != lastSeqno_ + 1u) lost = e.line_seqno - lastSeqno_ - 1u;
      // An edge from just before listening began, read only now: the level
      // it left is where listening began.
      const std::uint64_t at = e.timestamp_ns < floor_ ? floor_ : e.timestamp_ns;
      if (at > deadline) return false;  // after the deadline: kept for later
      lastSeqno_ = e.line_seqno;
      haveSeqno_ = true;
      ++head_;
      edge.nanos = at;
      edge.level = level_ = e.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? 1 : 0;
      edge.lostBefore = lost;
      return true;
    }
    if (readEvents()) {
      flowing_ = true;
      continue;
    }
    if (gone_) break;
    const std::uint64_t t = now();
    if (t > deadline) return false;
    const std::uint64_t left = deadline - t + 1;
    if (flowing_) {
      // The last read found events: the line is busy. Sleep a batch's time
      // and read again, without a wait for the first of them: one wakeup a
      // batch while noise goes on.
      flowing_ = false;
      pause(left);
      continue;
    }
    // Quiet: sleep until the kernel has an event or the deadline passes,
    // then let a batch gather.
    const timespec wait{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
    pollfd p{lineFd_.get(), POLLIN, 0};
    const int ready = ppoll(&p, 1, &wait, nullptr);
    if (ready < 0 && errno != EINTR) lineGone(std::strerror(errno));
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN))
      lineGone("the chip went away");
    if (gone_) break;
    if (ready > 0) {
      const std::uint64_t after = now();
      pause(after < deadline ? deadline - after + 1 : 0);
    }
  }
  return false;
}

void ChardevLine::pause(std::uint64_t most) {
  const long nanos = most < static_cast<std::uint64_t>(kBatchNanos) ? static_cast<long>(most) : kBatchNanos;
  const timespec batch{0, nanos};
  nanosleep(&batch, nullptr);
}

void ChardevLine::listenFromNow() {
  // Everything the kernel holds happened before: it only moves the level.
  do {
    for (; head_ < count_; ++head_) {
      lastSeqno_ = events_[head_].line_seqno;
      haveSeqno_ = true;
      level_ = events_[head_].id == GPIO_V2_LINE_EVENT_RISING_EDGE ? 1 : 0;
    }
  } while (readEvents());
  head_ = count_ = 0;
  floor_ = now();
  cursor.level = level_;
  cursor.since = floor_;
  cursor.lastEnd = floor_;
}

bool ChardevOutput::requestOutput(unsigned offset, const std::string& consumer, int level,
                                  std::string& error) {
  offset_ = offset;
  // Zeroed whole: the kernel refuses non-zero padding.
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  // The level from the request on, so that the line never shows another.
  request.config.num_attrs = 1;
  request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  request.config.attrs[0].attr.values = level ? 1u : 0u;
  request.config.attrs[0].mask = 1;
  std::strncpy(request.consumer, consumer.c_str(), sizeof request.consumer - 1);
  if (ioctl(chip_->fd(), GPIO_V2_GET_LINE_IOCTL, &request) == 0) {
    lineFd_.reset(request.fd);
    return true;
  }
  if (errno == ENOTTY) {
    // A kernel before 5.10: the first interface.
    gpiohandle_request old{};
    old.lineoffsets[0] = offset;
    old.lines = 1;
    old.flags = GPIOHANDLE_REQUEST_OUTPUT;
    old.default_values[0] = level ? 1 : 0;
    std::strncpy(old.consumer_label, consumer.c_str(), sizeof old.consumer_label - 1);
    if (ioctl(chip_->fd(), GPIO_GET_LINEHANDLE_IOCTL, &old) == 0) {
      lineFd_.reset(old.fd);
      v1_ = true;
      return true;
    }
  }
  const int why = errno;
  busy_ = why == EBUSY;
  error = "cannot request line " + std::to_string(offset) + " of " + chip_->path() + " as an output: " +
          std::strerror(why);
  if (busy_) {
    const std::string name = holder();
    error += name.empty() ? " (another program holds it)" : " (\"" + name + "\" holds it)";
  }
  return false;
}

std::string ChardevOutput::holder() const {
  gpio_v2_line_info info{};
  info.offset = offset_;
  if (ioctl(chip_->fd(), GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0)
    return std::string(info.consumer, strnlen(info.consumer, sizeof info.consumer));
  gpioline_info old{};
  old.line_offset = offset_;
  if (ioctl(chip_->fd(), GPIO_GET_LINEINFO_IOCTL, &old) == 0)
    return std::string(old.consumer, strnlen(old.consumer, sizeof old.consumer));
  return "";
}

bool ChardevOutput::setLevel(int level, std::string& error) {
  int rc;
  if (v1_) {
    gpiohandle_data data{};
    data.values[0] = level ? 1 : 0;
    do rc = ioctl(lineFd_.get(), GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data);
    while (rc != 0 && errno == EINTR);
  } else {
    gpio_v2_line_values values{};
    values.mask = 1;
    values.bits = level ? 1u : 0u;
    do rc = ioctl(lineFd_.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
    while (rc != 0 && errno == EINTR);
  }
  if (rc == 0) return true;
  // The kernel answers ENODEV once the chip behind the line is gone.
  if (errno == ENODEV) gone_ = true;
  error = "GPIO line " + std::to_string(offset_) + " of " + chip_->path() +
          " lost: " + (errno == ENODEV ? "the chip went away" : std::strerror(errno));
  return false;
}

std::string ChardevOutput::description() const {
  return "line " + std::to_string(offset_) + " of " + chip_->path();
}

}  // namespace board
