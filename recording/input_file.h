// A recording's bytes from a regular file, a pipe or a terminal, as a
// stream whose first bytes can be looked at before anything is read: the
// format is told from them, and a pipe cannot seek back. The stream reads in
// blocks, so a recording of any length costs one block of memory.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

namespace recording {

class InputFile : public std::streambuf {
 public:
  InputFile() = default;
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` for reading; false with "cannot open 'PATH': reason".
  bool open(const std::string& path, std::string& error);

  // Up to `n` first bytes, read ahead and kept for the stream: only before
  // the stream is read.
  std::string head(std::size_t n);

  // Reads one line, without its '\n', as readLineBounded() does (at most
  // `max` + 1 characters, a longer line showing as one), scanning the
  // block held for the end of line at once. False at the end of the input
  // when nothing was read, or when a read failed (readError()).
  bool readLine(std::string& line, std::size_t max);

  // Whether the last line readLine() gave ended with its '\n' (false for
  // the last line of a file cut in the middle of it).
  bool lineEnded() const { return lineEnded_; }

  // The system's error number of a read that failed, 0 when none has. A
  // failed read also fails the stream reading it (its bad bit).
  int readError() const { return readError_; }

 protected:
  int_type underflow() override;

 private:
  // Appends what one read gives to the buffer; false at the end or on error.
  bool fill();

  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t length_ = 0;  // bytes held in buffer_
  int readError_ = 0;
  bool lineEnded_ = false;
};

}  // namespace recording
