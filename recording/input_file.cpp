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

}  // namespace recording
