#include "recording/bounded_line.h"

#include <cstdio>

namespace recording {

bool readLineBounded(std::istream& in, std::string& line) {
  line.clear();
  // Straight from the stream's buffer: a recording holds millions of lines.
  std::streambuf* buffer = in.rdbuf();
  try {
    for (;;) {
      const int c = buffer->sbumpc();
      if (c == EOF) {
        in.setstate(std::ios::eofbit);
        break;
      }
      if (c == '\n') return true;
      line += static_cast<char>(c);
      if (line.size() > kMaxLineLength) return true;
    }
  } catch (...) {
    in.setstate(std::ios::badbit);  // the read failed, as getline would tell
  }
  return !line.empty();
}

void dropByteOrderMark(std::string& line) {
  if (line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
}

}  // namespace recording
