/*
 * Feeds a stream from a file descriptor through one buffer that head(), underflow() and readLine()
 * share. fill() appends at length_, and head() and underflow() then set the get area over what is
 * held. head() has to come first, since it puts the get pointer back at the buffer's start. A
 * failed read travels as an exception, which head() and readLine() catch and underflow() lets
 * through.
 */
#include "recording/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace recording {
namespace {
constexpr std::size_t kBlock = 64 * 1024;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  buffer_.resize(kBlock);
  setg(buffer_.data(), buffer_.data(), buffer_.data());
  return true;
}

bool InputFile::fill() {
  if (fd_ < 0) return false;
  // Full only when head() wants more than a block, as underflow() empties the buffer first.
  // Without room, read() would be asked for 0 bytes and its 0 taken for the end.
  if (length_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + length_, buffer_.size() - length_);
    if (n > 0) {
      length_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    readError_ = errno;
    // The stream that reads turns this into its bad bit.
    throw std::runtime_error(std::strerror(readError_));
  }
}

std::string InputFile::head(std::size_t n) {
  try {
    while (length_ < n && fill()) {
    }
  } catch (const std::runtime_error&) {
  }
  // fill() may have moved the buffer. Bytes got before a failed read are still served; underflow()
  // throws once they are spent.
  setg(buffer_.data(), buffer_.data(), buffer_.data() + length_);
  return std::string(buffer_.data(), length_ < n ? length_ : n);
}

InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (readError_ != 0) throw std::runtime_error(std::strerror(readError_));
  // What was read is spent: read the next block from the start.
  length_ = 0;
  if (buffer_.size() > kBlock) buffer_.resize(kBlock);
  if (!fill()) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return traits_type::eof();
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + length_);
  return traits_type::to_int_type(*gptr());
}

bool InputFile::readLine(std::string& line, std::size_t max) {
  line.clear();
  lineEnded_ = false;
  try {
    for (;;) {
      if (gptr() == egptr() && underflow() == traits_type::eof()) return !line.empty();
      // At least 1, as a line past `max` has returned: with max 4096, a 5000-character line gives
      // 4097 characters now and 903 on the next call.
      const std::size_t room = max + 1 - line.size();
      const std::size_t held = static_cast<std::size_t>(egptr() - gptr());
      const std::size_t look = held < room ? held : room;
      const char* end = static_cast<const char*>(std::memchr(gptr(), '\n', look));
      const std::size_t n = end ? static_cast<std::size_t>(end - gptr()) : look;
      line.append(gptr(), n);
      gbump(static_cast<int>(end ? n + 1 : n));
      lineEnded_ = end != nullptr;
      if (end || line.size() > max) return true;
    }
  } catch (const std::runtime_error&) {
    return false;  // readError() says why
  }
}

}  // namespace recording
