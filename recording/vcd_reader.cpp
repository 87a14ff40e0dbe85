#include "recording/vcd_reader.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>

namespace recording {
namespace {

struct Signal {
  std::string id, name;
};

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

bool looksLikeVcd(std::istream& in) {
  const std::streampos at = in.tellg();
  char head[4096];
  in.read(head, sizeof head);
  const std::string text(head, static_cast<std::size_t>(in.gcount()));
  in.clear();
  in.seekg(at);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return (first != std::string::npos && text[first] == '$') ||
         text.find("$enddefinitions") != std::string::npos;
}

bool readVcdData(std::istream& in, const std::string& name, const std::string& wanted,
                 std::vector<PulsePair>& pulses, std::string& error) {
  pulses.clear();
  unsigned long number = 0;
  auto fail = [&](const std::string& why, bool withLine = true) {
    error = withLine ? name + ":" + std::to_string(number) + ": " + why : name + ": " + why;
    return false;
  };

  // The header: $keyword ... $end sections, which may span lines.
  std::vector<Signal> signals;
  double nanosPerTick = 1000;  // a file without $timescale: microseconds
  std::string section, line;
  bool inSection = false, definitionsEnded = false;
  while (!definitionsEnded && readLineBounded(in, line)) {
    ++number;
    if (line.size() > kMaxLineLength)
      return fail("line longer than " + std::to_string(kMaxLineLength) + " characters");
    for (const std::string& w : words(line)) {
      if (!inSection) {
        if (w[0] != '$') continue;  // text between sections (sigrok writes a META line)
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
        if (!parseTimescale(value, nanosPerTick))
          return fail("a timescale of 1, 10 or 100 s, ms, us, ns, ps or fs, not '" + value + "'");
      } else if (parts[0] == "$var") {
        if (parts.size() < 5) return fail("expected \"$var TYPE SIZE ID NAME $end\"");
        if (parts[2] == "1") signals.push_back({parts[3], parts[4]});
      } else if (parts[0] == "$enddefinitions") {
        definitionsEnded = true;
        break;
      }
    }
  }
  if (!definitionsEnded) return fail(in.bad() ? "read error" : "no $enddefinitions: not a whole VCD header", false);

  // The signal to read.
  const Signal* chosen = nullptr;
  std::string names;
  for (const Signal& s : signals) {
    names += (names.empty() ? "" : ", ") + s.name;
    if (!wanted.empty() ? s.name == wanted : signals.size() == 1 || s.name == "AM") chosen = &s;
  }
  if (signals.empty()) return fail("no 1-bit signal in the file", false);
  if (chosen == nullptr)
    return fail(wanted.empty() ? "several 1-bit signals (" + names + "): name one with GPIO_REPLAY_SIGNAL"
                               : "no 1-bit signal named '" + wanted + "' (there are " + names + ")",
                false);

  // The body: times and value changes; only the chosen signal's matter.
  std::uint64_t now = 0;      // ticks since the start
  std::uint64_t raw = 0;      // the latest time as written
  std::uint64_t base = 0;     // where the current part of the recording began
  bool timed = false;
  int level = -1;             // unknown until the first value
  std::uint64_t levelSince = 0;  // us
  std::uint64_t mark = 0;
  bool haveMark = false;
  auto toMicros = [&](std::uint64_t ticks) {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(ticks) * nanosPerTick / 1000.0));
  };
  auto span = [&](std::uint64_t until) -> bool {  // closes the current level's span
    if (level < 0) return true;
    const std::uint64_t length = until - levelSince;
    if (length == 0) return true;  // a level held for no time is no span
    if (length > kMaxPulseMicros) return fail("a span over one hour (" + std::to_string(kMaxPulseMicros) + " us)");
    if (level == 1) {
      mark += length;
      haveMark = true;
    } else {
      pulses.push_back({static_cast<std::uint32_t>(haveMark ? mark : 0), static_cast<std::uint32_t>(length)});
      mark = 0;
      haveMark = false;
    }
    if (mark > kMaxPulseMicros) return fail("a span over one hour (" + std::to_string(kMaxPulseMicros) + " us)");
    levelSince = until;
    return true;
  };
  while (readLineBounded(in, line)) {
    ++number;
    if (line.size() > kMaxLineLength)
      return fail("line longer than " + std::to_string(kMaxLineLength) + " characters");
    const std::vector<std::string> ws = words(line);
    for (std::size_t i = 0; i < ws.size(); ++i) {
      const std::string& w = ws[i];
      if (w[0] == '#') {
        if (w.size() == 1 || w.find_first_not_of("0123456789", 1) != std::string::npos || w.size() > 19)
          return fail("expected a time, \"#TICKS\", not '" + w + "'");
        const std::uint64_t t = std::stoull(w.substr(1));
        // A time that goes back starts a new part of the recording (rtl_433
        // writes each packet from 0), back to back with the last, as the
        // packets of an OOK file are.
        if (timed && t < raw) base = now;
        raw = t;
        now = base + t;
        timed = true;
      } else if (w[0] == '$') {
        continue;  // $dumpvars, $end and the like hold value changes or nothing
      } else if (w[0] == 'b' || w[0] == 'B' || w[0] == 'r' || w[0] == 'R') {
        ++i;  // a vector or real value, then its identifier: not ours
      } else if (w[0] == '0' || w[0] == '1' || w[0] == 'x' || w[0] == 'X' || w[0] == 'z' || w[0] == 'Z') {
        if (w.substr(1) != chosen->id) continue;
        if (w[0] != '0' && w[0] != '1')
          return fail("signal '" + chosen->name + "' takes the value '" + w[0] + "', neither 0 nor 1");
        const int value = w[0] - '0';
        const std::uint64_t at = toMicros(now);
        if (level < 0) {
          level = value;
          levelSince = at;
        } else if (value != level) {
          if (!span(at)) return false;
          level = value;
        }
      } else {
        return fail("expected a time or a value change, not '" + w + "'");
      }
    }
  }
  if (in.bad()) return fail("read error", false);
  if (!span(toMicros(now))) return false;
  if (haveMark) pulses.push_back({static_cast<std::uint32_t>(mark), 0});
  if (pulses.empty()) return fail("signal '" + chosen->name + "' has no pulse", false);
  return true;
}

}  // namespace recording
