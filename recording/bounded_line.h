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
// input when nothing was read. A line read with the stream's end-of-file
// set is the input's last and had no '\n' after it: a file cut short.
bool readLineBounded(std::istream& in, std::string& line);

// A UTF-8 byte-order mark, which some editors write at the start of a file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Drops a byte-order mark that starts `line`.
void dropByteOrderMark(std::string& line);

}  // namespace recording
