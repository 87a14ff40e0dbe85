#include "gpio/recording_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board {
namespace {

const volatile std::sig_atomic_t* stopFlag = nullptr;

bool stopping() { return stopFlag != nullptr && *stopFlag != 0; }

// How long a write that finds no room waits before it looks at the stop
// flag again: a signal cuts the wait short anyway (poll is never
// restarted), this covers one that came just before it.
constexpr int kRoomPollMillis = 10;

// At most this much is written at once, in whole lines: a pipe takes a
// write of up to PIPE_BUF whole or not at all, so that a recording given up
// mid-packet still ends at a whole line.
constexpr std::size_t kChunkBytes = 4096;

}  // namespace

void RecordingLine::stopWaitingWhen(const volatile std::sig_atomic_t* flag) { stopFlag = flag; }

bool RecordingFd::take(std::string& text, bool) {
  std::size_t at = 0;
  while (error_ == 0 && at < text.size()) {
    std::size_t end = text.size();
    if (end - at > kChunkBytes) {
      const std::size_t nl = text.rfind('\n', at + kChunkBytes - 1);
      end = nl != std::string::npos && nl >= at ? nl + 1 : at + kChunkBytes;
    }
    const off_t start = regular_ ? lseek(fd_, 0, SEEK_CUR) : 0;
    const ssize_t n = write(fd_, text.data() + at, end - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stopping()) {
        error_ = EINTR;
        break;
      }
      struct pollfd p {fd_, POLLOUT, 0};
      poll(&p, 1, kRoomPollMillis);
      continue;
    }
    if (n < 0) {
      error_ = errno;
      break;
    }
    if (static_cast<std::size_t>(n) < end - at && regular_) {
      // Cut short (a file size limit): the file ends at its last whole
      // line, and the write after it says why.
      const std::size_t nl = text.rfind('\n', at + static_cast<std::size_t>(n) - (n > 0 ? 1 : 0));
      const std::size_t whole = n > 0 && nl != std::string::npos && nl >= at ? nl + 1 - at : 0;
      // The write of the rest tells why (EFBIG, ENOSPC); what it may still
      // write is cut off again.
      const ssize_t again = write(fd_, text.data() + at + n, end - at - static_cast<std::size_t>(n));
      error_ = again < 0 ? errno : EFBIG;
      if (start >= 0 && ftruncate(fd_, start + static_cast<off_t>(whole)) == 0)
        lseek(fd_, start + static_cast<off_t>(whole), SEEK_SET);
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  text.clear();
  return true;
}

namespace {

bool isRegular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

RecordingLine::RecordingLine(int fd, std::string path, Clock& clock, std::uint64_t originNanos,
                             const std::vector<std::string>& comments)
    : fd_(fd), output_(fd, isRegular(fd)), path_(std::move(path)), clock_(&clock), origin_(originNanos),
      writer_(nullptr) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  writer_.writeThrough(output_);
  // A packet ends at kMostPacketLines lines at the latest (below): room for
  // that many, and the few a HIGH or LOW over an hour adds, made before the
  // first edge, so that no line sent allocates.
  writer_.reserveLines(kMostPacketLines + 8);
  writer_.header(comments);
}

namespace {

int takeDescriptor(std::FILE* out) {
  const int fd = fcntl(fileno(out), F_DUPFD_CLOEXEC, 0);
  std::fclose(out);
  return fd;
}

}  // namespace

RecordingLine::RecordingLine(std::FILE* out, std::string path, Clock& clock, std::uint64_t originNanos,
                             const std::vector<std::string>& comments)
    : RecordingLine(takeDescriptor(out), std::move(path), clock, originNanos, comments) {}

RecordingLine::~RecordingLine() {
  std::string error;
  finish(error);
}

std::uint64_t RecordingLine::nowMicros() {
  const std::uint64_t now = clock_->nowNanos();
  return now > origin_ ? (now - origin_ + 500) / 1000 : 0;
}

bool RecordingLine::writeError(std::string& error) const {
  if (!writer_.failed()) return false;
  error = "GPIO_RECORD: cannot write " + path_ + ": " + std::strerror(writer_.error());
  return true;
}

bool RecordingLine::setLevel(int level, std::string& error) {
  if (finished_) {
    error = "GPIO_RECORD: " + path_ + " is closed";
    return false;
  }
  level = level ? 1 : 0;
  if (level == level_) return !writeError(error);
  const std::uint64_t now = nowMicros();
  const std::uint64_t span = now - since_;
  if (level == 1) {
    // A LOW ends: with the HIGH before it, a line; alone, at the start, a
    // line of MARK 0.
    if (haveMark_ || span > 0) writer_.pulse(haveMark_ ? mark_ : 0, span);
    // A packet that long ends at its next frame's gap; one whose gap never
    // comes (short pulses only) ends at kMostPacketLines all the same, so
    // that the packet never outgrows the room made for it.
    if (span >= kRecordingGapMicros || (writer_.packetLines() >= kLongPacketLines && span >= kFrameGapMicros) ||
        writer_.packetLines() >= kMostPacketLines)
      writer_.endPacket();
    haveMark_ = false;
  } else {
    mark_ = span;
    haveMark_ = true;
  }
  level_ = level;
  since_ = now;
  return !writeError(error);
}

bool RecordingLine::finish(std::string& error) {
  if (finished_) return !writeError(error);
  const std::uint64_t span = nowMicros() - since_;
  if (level_ == 1) {
    if (span > 0) writer_.pulse(span, 0);
  } else if (haveMark_ || span > 0) {
    writer_.pulse(haveMark_ ? mark_ : 0, span);
  }
  writer_.endPacket();
  finished_ = true;
  const bool failed = writeError(error);
  if (close(fd_) != 0 && !failed) {
    error = "GPIO_RECORD: cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return !failed;
}

}  // namespace board
