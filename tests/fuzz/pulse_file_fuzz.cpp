// Fuzzes the pulse-data file reader: it must yield exactly the pulses of
// the text up to a cut (a last line with no end of line), or an error
// naming the first line at fault.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "recording/ook_reader.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The reader's rules, read line by line another way: split into words.
// Returns 0 and fills `pulses`, or the number of the first bad line.
unsigned long expect(const std::string& text, std::vector<recording::PulsePair>& pulses) {
  unsigned long number = 0;
  std::size_t start = 0;
  std::uint8_t lost = 0;  // a ";lost" line's words, for the next pulse line
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool cut = end == std::string::npos;  // no end of line after it
    if (cut) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.size() > recording::kMaxLineLength) return number;
    if (number == 1 && line.compare(0, 3, recording::kByteOrderMark) == 0) line.erase(0, 3);
    // A last line with no end of line is where the file was cut: not read.
    if (cut && line.find_first_not_of(" \t\r") != std::string::npos) break;
    if (line.find('\0') != std::string::npos) return number;
    std::vector<std::string> words;
    std::string word;
    for (char c : line + ' ') {
      if (blank(c)) {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!line.empty() && line[0] == ';') {
      if (!words.empty() && words[0] == ";lost")
        for (const std::string& w : words) {
          if (w == "mark") lost |= recording::kLostInMark;
          if (w == "space") lost |= recording::kLostInSpace;
        }
      continue;
    }
    if (words.empty()) continue;
    if (words.size() != 2) return number;
    std::uint32_t v[2];
    for (int i = 0; i < 2; ++i) {
      std::string& w = words[i];
      if (w.find_first_not_of("0123456789") != std::string::npos) return number;
      w.erase(0, std::min(w.find_first_not_of('0'), w.size() - 1));  // leading zeros
      if (w.size() > 10) return number;
      const unsigned long long n = std::stoull(w);
      if (n > recording::kMaxPulseMicros) return number;
      v[i] = static_cast<std::uint32_t>(n);
    }
    pulses.push_back({v[0], v[1], lost});
    lost = 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::vector<recording::PulsePair> got;
  std::string error;
  const bool ok = recording::readPulseData(in, "f", got, error);

  std::vector<recording::PulsePair> want;
  const unsigned long badLine = expect(text, want);
  if (badLine != 0) {
    check(!ok);
    check(error.rfind("f:" + std::to_string(badLine) + ": ", 0) == 0);
  } else if (want.empty()) {
    check(!ok && error == "f: no pulse lines");
  } else {
    check(ok);
    check(got == want);
  }
  return 0;
}
