#include "recording/bounded_line.h"

namespace recording {

bool readLineBounded(std::istream& in, std::string& line) {
  line.clear();
  char c;
  while (in.get(c)) {  // a read error sets badbit, as getline would
    if (c == '\n') return true;
    line += c;
    if (line.size() > kMaxLineLength) return true;
  }
  return !line.empty();
}

}  // namespace recording
