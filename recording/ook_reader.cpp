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

// ";lost mark", ";lost space", ";lost mark space": what the next pulse line
// lost; the words after ";lost", blank-separated, each "mark" or "space"
// (others are passed over).
std::uint8_t lostMark(const std::string& line) {
  std::uint8_t lost = 0;
  std::size_t at = 5;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !isBlank(line[end])) ++end;
    const std::string word = line.substr(at, end - at);
    if (word == "mark") lost |= kLostInMark;
    if (word == "space") lost |= kLostInSpace;
    at = end;
  }
  return lost;
}

}  // namespace

bool OokReader::next(PulsePair& pair) {
  if (!error_.empty()) return false;
  while (file_ ? file_->readLine(line_, kMaxLineLength) : readLineBounded(in_, line_)) {
    ++number_;
    // "NAME:LINE: ", made only for an error.
    const auto at = [this] { return name_ + ":" + std::to_string(number_) + ": "; };
    if (line_.size() > kMaxLineLength)
      return fail(at() + "line longer than " + std::to_string(kMaxLineLength) + " characters");
    if (number_ == 1) dropByteOrderMark(line_);
    if ((file_ ? !file_->lineEnded() : in_.eof()) && !isBlankLine(line_)) {
      // The last line and no end of line after it: the file was cut there
      // (a full disk, a power cut), and what is before it is the recording.
      cut_ = at() + "the file is cut in the middle of this line; read up to the line before";
      break;
    }
    if (line_.find('\0') != std::string::npos) return fail(at() + "not a text line");
    if (!line_.empty() && line_[0] == ';') {
      if (line_.compare(0, 4, ";ook") == 0) {
        packetOpened_ = true;
        packetOpen_ = true;
        packetPulses_ = 0;
        packetCount_ = -1;
        std::size_t at = 4;
        while (at < line_.size() && isBlank(line_[at])) ++at;
        std::size_t end = at;
        while (end < line_.size() && end - at < 9 && line_[end] >= '0' && line_[end] <= '9') ++end;
        if (end > at && line_.compare(end, 7, " pulses") == 0) packetCount_ = std::stol(line_.substr(at, end - at));
      }
      if (line_.compare(0, 4, ";end") == 0 && (line_.size() == 4 || isBlank(line_[4]))) {
        packetOpen_ = false;
        endSeen_ = true;
      }
      if (pulses_ == 0 && line_.compare(0, 10, ";timescale") == 0) {
        const std::size_t from = line_.find_first_not_of(" \t", 10);
        const std::size_t to = line_.find_last_not_of(" \t\r");
        timescale_ = from == std::string::npos ? "" : line_.substr(from, to + 1 - from);
      }
      if (line_.compare(0, 5, ";lost") == 0 && (line_.size() == 5 || isBlank(line_[5]))) lost_ |= lostMark(line_);
      continue;
    }
    if (isBlankLine(line_)) continue;
    std::string why;
    if (!parseLine(line_, pair, why)) return fail(at() + why);
    pair.lost = lost_;
    lost_ = 0;
    startsPacket_ = packetOpened_;
    packetOpened_ = false;
    ++pulses_;
    ++packetPulses_;
    return true;
  }
  if (packetOpen_ && packetCount_ >= 0 && packetPulses_ < static_cast<unsigned long>(packetCount_))
    packetCut_ = name_ + ":" + std::to_string(number_) + ": the file is cut: its last packet holds " +
                 std::to_string(packetPulses_) + " of the " + std::to_string(packetCount_) +
                 " pulses its ';ook' line gives, and no ';end'";
  else if (packetOpen_ && endSeen_)
    packetCut_ = name_ + ":" + std::to_string(number_) +
                 ": the file is cut: its last packet has no ';end', as the packets before it have";
  if (in_.bad() || (file_ && file_->readError() != 0)) return fail(name_ + ": read error");
  if (pulses_ == 0) return fail(name_ + ": no pulse lines");
  return false;
}

bool readPulseData(std::istream& in, const std::string& name,
                   std::vector<PulsePair>& pulses, std::string& error,
                   std::vector<std::size_t>* packetStarts) {
  OokReader reader(in, name);
  error = readAll(reader, pulses, packetStarts);
  return error.empty();
}

}  // namespace recording
