#include "recording/ook_reader.h"

namespace recording {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Parses one whole decimal number at `p`, moving `p` past it.
// Rejects signs, empty fields and values past kMaxPulseMicros.
bool parseMicros(const char*& p, std::uint32_t& value, std::string& why) {
  if (*p < '0' || *p > '9') {
    why = "expected two whole numbers of microseconds, \"MARK SPACE\"";
    return false;
  }
  std::uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > kMaxPulseMicros) {
      why = "length over one hour (" + std::to_string(kMaxPulseMicros) + " us)";
      return false;
    }
    ++p;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool parseLine(const std::string& line, PulsePair& pair, std::string& why) {
  const char* p = line.c_str();
  while (isBlank(*p)) ++p;
  if (!parseMicros(p, pair.mark, why)) return false;
  if (!isBlank(*p)) {
    why = "expected two whole numbers of microseconds, \"MARK SPACE\"";
    return false;
  }
  while (isBlank(*p)) ++p;
  if (!parseMicros(p, pair.space, why)) return false;
  while (isBlank(*p)) ++p;
  if (*p != '\0') {
    why = "expected two whole numbers of microseconds, \"MARK SPACE\"";
    return false;
  }
  return true;
}

bool isBlankLine(const std::string& line) {
  for (char c : line)
    if (!isBlank(c)) return false;
  return true;
}

}  // namespace

bool readPulseData(std::istream& in, const std::string& name,
                   std::vector<PulsePair>& pulses, std::string& error,
                   std::vector<std::size_t>* packetStarts) {
  pulses.clear();
  if (packetStarts) packetStarts->clear();
  std::string line;
  unsigned long number = 0;
  while (readLineBounded(in, line)) {
    ++number;
    if (line.size() > kMaxLineLength) {
      error = name + ":" + std::to_string(number) + ": line longer than " +
              std::to_string(kMaxLineLength) + " characters";
      return false;
    }
    if (line.find('\0') != std::string::npos) {
      error = name + ":" + std::to_string(number) + ": not a text line";
      return false;
    }
    if (!line.empty() && line[0] == ';') {
      if (packetStarts && line.compare(0, 4, ";ook") == 0) packetStarts->push_back(pulses.size());
      continue;
    }
    if (isBlankLine(line)) continue;
    PulsePair pair{};
    std::string why;
    if (!parseLine(line, pair, why)) {
      error = name + ":" + std::to_string(number) + ": " + why;
      return false;
    }
    pulses.push_back(pair);
  }
  if (in.bad()) {
    error = name + ": read error";
    return false;
  }
  if (pulses.empty()) {
    error = name + ": no pulse lines";
    return false;
  }
  return true;
}

}  // namespace recording
