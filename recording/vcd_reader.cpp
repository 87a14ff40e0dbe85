#include "recording/vcd_reader.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>

namespace recording {
namespace {

// Splits a line into words at blanks.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Nanoseconds per unit of a $timescale: "1 us", "10ns", "100 ps"...
bool parseTimescale(const std::string& text, double& nanosPerTick) {
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r') t += c;
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::string number = t.substr(0, i), unit = t.substr(i);
  if (number != "1" && number != "10" && number != "100") return false;
  static const std::map<std::string, double> kUnits = {
      {"s", 1e9}, {"ms", 1e6}, {"us", 1e3}, {"ns", 1.0}, {"ps", 1e-3}, {"fs", 1e-6}};
  const auto u = kUnits.find(unit);
  if (u == kUnits.end()) return false;
  nanosPerTick = std::stod(number) * u->second;
  return true;
}

}  // namespace

bool looksLikeVcd(const std::string& head) {
  const std::size_t first = head.find_first_not_of(" \t\r\n", head.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0);
  return (first != std::string::npos && head[first] == '$') ||
         head.find("$enddefinitions") != std::string::npos;
}

bool VcdReader::failAt(const std::string& why) {
  return fail(name_ + ":" + std::to_string(number_) + ": " + why);
}

bool VcdReader::readHeader() {
  // The header: $keyword ... $end sections, which may span lines.
  std::vector<Signal> signals;
  std::string section, line;
  bool inSection = false, definitionsEnded = false;
  while (!definitionsEnded && readLineBounded(in_, line)) {
    ++number_;
    if (line.size() > kMaxLineLength)
      return failAt("line longer than " + std::to_string(kMaxLineLength) + " characters");
    if (number_ == 1) dropByteOrderMark(line);
    // sigrok writes its sample rate on a line of its own before the header.
    if (!inSection && line.compare(0, 5, "META ") == 0) continue;
    for (const std::string& w : words(line)) {
      if (!inSection) {
        // Any other word outside the sections may hide the one it stands
        // against ("x$timescale"): refused, with its line.
        if (w[0] != '$') return failAt("expected a section (\"$timescale\", \"$var\"...), not '" + w + "'");
        section = w;
        inSection = true;
        continue;
      }
      if (w != "$end") {
        section += " " + w;
        continue;
      }
      inSection = false;
      const std::vector<std::string> parts = words(section);
      if (parts[0] == "$timescale") {
        const std::string value = section.size() > 11 ? section.substr(11) : "";
        if (!parseTimescale(value, nanosPerTick_))
          return failAt("a timescale of 1, 10 or 100 s, ms, us, ns, ps or fs, not '" + value + "'");
      } else if (parts[0] == "$var") {
        if (parts.size() < 5) return failAt("expected \"$var TYPE SIZE ID NAME $end\"");
        if (parts[2] == "1") signals.push_back({parts[3], parts[4]});
      } else if (parts[0] == "$enddefinitions") {
        definitionsEnded = true;
        break;
      }
    }
  }
  if (!definitionsEnded)
    return fail(name_ + ": " + (in_.bad() ? "read error" : "no $enddefinitions: not a whole VCD header"));

  // The signal to read: one name, one identifier (a signal listed under
  // two scopes has one identifier; two signals of one name are a question).
  std::string names;
  std::vector<const Signal*> matches;
  for (const Signal& s : signals) {
    names += (names.empty() ? "" : ", ") + s.name;
    const bool wantedOne = !wanted_.empty() ? s.name == wanted_ : signals.size() == 1 || s.name == "AM";
    if (!wantedOne) continue;
    bool seen = false;
    for (const Signal* m : matches) seen = seen || m->id == s.id;
    if (!seen) matches.push_back(&s);
  }
  if (signals.empty()) return fail(name_ + ": no 1-bit signal in the file");
  if (matches.empty())
    return fail(name_ + ": " +
                (wanted_.empty() ? "several 1-bit signals (" + names + "): name one with GPIO_REPLAY_SIGNAL"
                                 : "no 1-bit signal named '" + wanted_ + "' (there are " + names + ")"));
  if (matches.size() > 1) {
    std::string ids;
    for (const Signal* m : matches) ids += (ids.empty() ? "" : ", ") + m->id;
    return fail(name_ + ": " + std::to_string(matches.size()) + " 1-bit signals are named '" + matches[0]->name +
                "' (identifiers " + ids + "): the file does not say which one is the line");
  }
  chosen_ = *matches[0];
  return true;
}

std::uint64_t VcdReader::toMicros(std::uint64_t ticks) const {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(ticks) * nanosPerTick_ / 1000.0));
}

bool VcdReader::span(std::uint64_t until) {
  if (level_ < 0) return true;
  const std::uint64_t length = until - levelSince_;
  if (length == 0) return true;  // a level held for no time is no span
  const std::string over = "a span over one hour (" + std::to_string(kMaxPulseMicros) + " us)";
  if (length > kMaxPulseMicros) return failAt(over);
  if (level_ == 1) {
    mark_ += length;
    haveMark_ = true;
  } else {
    pending_.push_back({static_cast<std::uint32_t>(haveMark_ ? mark_ : 0), static_cast<std::uint32_t>(length)});
    mark_ = 0;
    haveMark_ = false;
  }
  if (mark_ > kMaxPulseMicros) return failAt(over);
  levelSince_ = until;
  return true;
}

bool VcdReader::readBodyLine() {
  std::string line;
  if (!readLineBounded(in_, line)) return false;
  ++number_;
  if (line.size() > kMaxLineLength) return failAt("line longer than " + std::to_string(kMaxLineLength) + " characters");
  if (in_.eof() && line.find_first_not_of(" \t\r") != std::string::npos) {
    // The last line and no end of line after it: the file was cut there.
    cut_ = name_ + ":" + std::to_string(number_) + ": the file is cut in the middle of this line; read up to the line before";
    return false;
  }
  const std::vector<std::string> ws = words(line);
  for (std::size_t i = 0; i < ws.size(); ++i) {
    const std::string& w = ws[i];
    if (inComment_) {
      inComment_ = w != "$end";
      continue;
    }
    if (w[0] == '#') {
      if (w.size() == 1 || w.find_first_not_of("0123456789", 1) != std::string::npos || w.size() > 19)
        return failAt("expected a time, \"#TICKS\", not '" + w + "'");
      const std::uint64_t t = std::stoull(w.substr(1));
      // A time back at 0 starts a new part of the recording (rtl_433
      // writes each packet from 0), back to back with the last, as the
      // packets of an OOK file are. Any other time that goes back would be
      // read as pulses the line never had: refused, with its line.
      if (timed_ && t < raw_ && t != 0)
        return failAt("time " + std::to_string(t) + " goes back from " + std::to_string(raw_));
      if (timed_ && t < raw_) base_ = now_;
      raw_ = t;
      now_ = base_ + t;
      timed_ = true;
    } else if (w == "$comment") {
      inComment_ = true;  // words up to its $end are no value changes
    } else if (w[0] == '$') {
      continue;  // $dumpvars, $end and the like hold value changes or nothing
    } else if (w[0] == 'b' || w[0] == 'B' || w[0] == 'r' || w[0] == 'R') {
      ++i;  // a vector or real value, then its identifier: not ours
    } else if (w[0] == '0' || w[0] == '1' || w[0] == 'x' || w[0] == 'X' || w[0] == 'z' || w[0] == 'Z') {
      if (w.substr(1) != chosen_.id) continue;
      if (w[0] != '0' && w[0] != '1') {
        // Unknown before its first value (a $dumpvars of x) is no span yet;
        // unknown after one is no level the line can have.
        if (level_ < 0) continue;
        return failAt("signal '" + chosen_.name + "' takes the value '" + w[0] + "', neither 0 nor 1");
      }
      const int value = w[0] - '0';
      const std::uint64_t at = toMicros(now_);
      if (level_ < 0) {
        level_ = value;
        levelSince_ = at;
      } else if (value != level_) {
        if (!span(at)) return false;
        level_ = value;
      }
    } else {
      return failAt("expected a time or a value change, not '" + w + "'");
    }
  }
  return true;
}

bool VcdReader::next(PulsePair& pair) {
  if (!error_.empty()) return false;
  if (!headerRead_) {
    headerRead_ = true;
    if (!readHeader()) return false;
  }
  while (pending_.empty() && !ended_) {
    if (readBodyLine()) continue;
    if (!error_.empty()) return false;
    ended_ = true;
    if (in_.bad()) return fail(name_ + ": read error");
    if (!span(toMicros(now_))) return false;
    if (haveMark_) pending_.push_back({static_cast<std::uint32_t>(mark_), 0});
  }
  if (pending_.empty()) {
    if (pulses_ == 0) return fail(name_ + ": signal '" + chosen_.name + "' has no pulse");
    return false;
  }
  pair = pending_.front();
  pending_.pop_front();
  startsPacket_ = pulses_ == 0;
  ++pulses_;
  return true;
}

bool readVcdData(std::istream& in, const std::string& name, const std::string& wanted,
                 std::vector<PulsePair>& pulses, std::string& error) {
  VcdReader reader(in, name, wanted);
  error = readAll(reader, pulses);
  return error.empty();
}

}  // namespace recording
