// Reading a recording one line at a time with a bound on the line's length,
// so that a file that is not a recording (/dev/zero, a binary) costs little.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace recording {

// Longest line, header lines included, without its end of line: far more
// than any pulse or header line needs.
constexpr std::size_t kMaxLineLength = 4096;

// Reads one line, without its '\n', stopping after kMaxLineLength + 1
// characters so that a longer line shows as one. False at the end of the
// input when nothing was read.
bool readLineBounded(std::istream& in, std::string& line);

}  // namespace recording
