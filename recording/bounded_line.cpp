#include "recording/bounded_line.h"

namespace recording {

bool readLineBounded(std::istream& in, std::string& line) {
  // A block of the stream's buffer at a time (the library's getline scans
  // it for the end of line at once): a recording holds millions of lines.
  char buffer[kMaxLineLength + 2];
  in.getline(buffer, sizeof buffer);  // at most kMaxLineLength + 1 characters
  const std::streamsize taken = in.gcount();
  if (taken == 0) return false;  // the end of the input, or a read that failed
  const bool ended = !in.fail() && !in.eof();  // its '\n' was taken too
  line.assign(buffer, static_cast<std::size_t>(ended ? taken - 1 : taken));
  // A longer line shows as one; what is left of it stays to be read.
  if (in.fail() && !in.eof() && !in.bad()) in.clear(in.rdstate() & ~std::ios::failbit);
  return true;
}

void dropByteOrderMark(std::string& line) {
  if (line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
}

}  // namespace recording
