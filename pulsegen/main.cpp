// pulsegen: writes OOK pulse-data files (the text format rtl_433 reads with
// -r and the programs replay with GPIO_REPLAY) holding probe frames, remote
// frames and hand-made pulse trains, with noise and timing jitter.
//
// The line is HIGH for the gap before each LOW pulse (--high) and LOW after
// each frame (--gap), as a receiver's output is when no carrier comes. Each
// frame, with the noise before it, is one packet: ";ook N pulses" ... ";end".
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "cli/help_text.h"
#include "cli/number_argument.h"
#include "cli/standard_output.h"
#include "cli/usage_error.h"
#include "protocols/frame_layout.h"
#include "protocols/protocol_list.h"
#include "pulse/span.h"
#include "protocols/waveform.h"
#include "recording/ook_writer.h"
#include "recording/pulse_joiner.h"
#include "recording/pulse_pair.h"

namespace {

// The help, with a line for each protocol's item and its nominal lengths
// taken from the protocol list, so that they cannot drift from the formats.
std::string usageText() {
  std::string text =
      "Usage: pulsegen [OPTION]... ITEM... > FILE.ook\n"
      "Write an OOK pulse-data file (\"MARK SPACE\" lines in us: HIGH, then LOW).\n"
      "\n"
      "Items, in the order they are sent:\n";
  for (const protocols::Protocol& p : protocols::protocols()) text += "  " + protocols::itemHelp(p) + "\n";
  text +=
    "  raw:LOW[,LOW]...          LOW pulses of the given lengths, sent like a frame\n"
    "  high:US                   hold the line HIGH for US\n"
    "  low:US                    hold the line LOW for US\n"
    "\n"
    "Options:\n"
    "  --repeat N          send each frame N times (default: the protocol's own,\n"
    "                      1 for probe, remote and raw; repeats of a protocol\n"
    "                      whose transmitters repeat back to back are one packet)\n"
    "  --gap US            LOW time after each frame (default 10000)\n"
    "  --high US           HIGH time before each LOW pulse of a frame (default 300)\n"
    "  --noise N           N noise pulses before each frame (default 0)\n"
    "  --noise-range A,B   LOW length of noise pulses, uniform in A..B (default 20,180)\n"
    "  --jitter SIGMA      Gaussian jitter of SIGMA us on every LOW pulse and HIGH\n"
    "                      time of frames (default 0); noise is random already\n"
    "  --seed N            seed for noise and jitter (default 1)\n"
    "  --clock-scale F     every LOW pulse and HIGH time of frames times F, 0.5 to 2:\n"
    "                      a transmitter whose clock runs slow (F > 1) or fast\n"
    "                      (F < 1); gaps and noise are left as they are (default 1)\n"
    "  -h, --help          show this help\n"
    "  --version           show the version\n"
    "\n"
    "Nominal lengths, in us, are the middle of each window the receivers accept:\n";
  for (const protocols::Protocol& p : protocols::protocols())
    text += "  " + protocols::nominalLengthsText(p) + "\n";
  text +=
    "\n"
    "A span of one level longer than a file line may hold (one hour) is split\n"
    "over several lines, so the file replays as one span.\n"
    "\n"
    "Exit status: 0 written, 1 cannot write, 2 usage error.\n";
  return text;
}

[[noreturn]] void usageError(const std::string& message) { std::exit(cli::usageError("pulsegen", message)); }

std::uint64_t parseNumber(const std::string& text, const std::string& what, std::uint64_t max) {
  std::uint64_t v = 0;
  switch (cli::wholeNumber(text, max, v)) {
    case cli::WholeNumber::NotANumber:
      usageError(what + ": '" + text + "' is not a whole number");
    case cli::WholeNumber::TooLarge:
      usageError(what + ": " + text + " is over " + std::to_string(max));
    case cli::WholeNumber::Ok:
      break;
  }
  return v;
}

std::vector<std::uint64_t> parseList(const std::string& text, const std::string& what,
                                     std::uint64_t max) {
  std::vector<std::uint64_t> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    values.push_back(parseNumber(text.substr(start, comma - start), what, max));
    if (comma == std::string::npos) return values;
    start = comma + 1;
  }
}

// The range a value of `f` may take, in its units (tenths where it counts
// them): its validity rule's, else what its bits hold.
void valueRange(const protocols::FrameField& f, std::int64_t& lo, std::int64_t& hi) {
  if (f.ranged) {
    lo = f.min;
    hi = f.max;
    return;
  }
  const std::uint64_t max = protocols::fieldMax(f);
  if (f.twosComplement && f.bits > 1 && f.bits < 64) {
    hi = static_cast<std::int64_t>(max >> 1) + f.offset;
    lo = -static_cast<std::int64_t>(max >> 1) - 1 + f.offset;
    return;
  }
  lo = f.offset;
  hi = static_cast<std::int64_t>(std::min<std::uint64_t>(max, INT64_MAX - 1)) + f.offset;
}

// One value of an item for field `f`, in its units: a whole number, signed
// where the field holds negatives, with at most `decimals` decimals.
std::int64_t parseValue(const std::string& text, const protocols::FrameField& f, const std::string& item,
                        const std::string& want) {
  std::int64_t lo = 0, hi = 0;
  valueRange(f, lo, hi);
  const std::string name = f.item ? f.item : f.name;
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-' && lo < 0;
  if (negative) ++i;
  std::uint64_t whole = 0, tenths = 0;
  bool digits = false, bad = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    if (whole > UINT64_MAX / 100) bad = true;
    whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i < text.size() && text[i] == '.' && f.decimals > 0 && i + 2 == text.size() && text[i + 1] >= '0' &&
      text[i + 1] <= '9') {
    tenths = static_cast<unsigned>(text[i + 1] - '0');
    i += 2;
  }
  if (!digits || i != text.size())
    usageError("'" + item + "': " + name + " '" + text + "' is not " +
               (f.decimals > 0 ? "a number with at most one decimal" : "a whole number") + " (want " + want + ")");
  const std::string range = protocols::unitsText(lo, f.decimals) + ".." + protocols::unitsText(hi, f.decimals);
  std::uint64_t units = f.decimals > 0 ? whole * 10 + tenths : whole;
  if (bad || units > static_cast<std::uint64_t>(INT64_MAX))
    usageError("'" + item + "': " + name + " " + text + " is outside " + range + " (want " + want + ")");
  const std::int64_t v = negative ? -static_cast<std::int64_t>(units) : static_cast<std::int64_t>(units);
  if (v < lo || v > hi)
    usageError("'" + item + "': " + name + " " + text + " is outside " + range + " (want " + want + ")");
  return v;
}

// The field's bits for value `v`.
std::uint64_t rawBits(const protocols::FrameField& f, std::int64_t v) {
  return static_cast<std::uint64_t>(v - f.offset) & protocols::fieldMax(f);
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// A frame item "NAME:V1,V2,...": its values in the item's order (the
// layout's), each read and checked against its field; fields the item does
// not give are sent as their fallback. A protocol with variants takes a
// last value, its length in bits.
struct FrameItem {
  const protocols::Protocol* protocol;
  std::uint64_t bits;
};
FrameItem frameItem(const protocols::Protocol& named, const std::string& item, const std::string& rest) {
  const protocols::Protocol* p = &named;
  std::vector<std::string> parts = splitList(rest);
  const std::string want = protocols::itemText(named) + " (" + protocols::fieldRanges(named.layout) + ")";
  const std::vector<std::size_t> order = protocols::itemFields(named.layout);
  const std::size_t given = named.layout.whole != nullptr ? 1 : order.size();
  if (named.maxBits > 0 && parts.size() == given + 1) {
    const std::string& text = parts.back();
    std::uint64_t bits = 0;
    if (cli::wholeNumber(text, named.maxBits, bits) != cli::WholeNumber::Ok || bits < named.minBits)
      usageError("'" + item + "': BITS '" + text + "' is not " + std::to_string(named.minBits) + ".." +
                 std::to_string(named.maxBits) + " (want " + want + ")");
    p = protocols::variant(named, static_cast<unsigned>(bits));
    parts.pop_back();
  }
  const protocols::FrameLayout& layout = p->layout;
  if (layout.whole != nullptr) {
    if (parts.size() != 1) usageError("'" + item + "': want " + want);
    return {p, rawBits(*layout.whole, parseValue(parts[0], *layout.whole, item, want))};
  }
  std::size_t required = 0;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (!layout.fields[order[k]].optional) required = k + 1;
  if (parts.size() < required || parts.size() > order.size()) usageError("'" + item + "': want " + want);
  std::vector<std::uint64_t> values(layout.count, 0);
  for (std::size_t i = 0; i < layout.count; ++i) values[i] = rawBits(layout.fields[i], layout.fields[i].fallback);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const protocols::FrameField& f = layout.fields[order[k]];
    values[order[k]] = rawBits(f, parseValue(parts[k], f, item, want));
  }
  return {p, protocols::packFields(layout, values)};
}

using Options = protocols::WaveformOptions;

// No span longer than a replay file's line may hold.
constexpr std::uint64_t kMaxMicros = recording::kMaxPulseMicros;
// high: and low: may hold the line longer (the writer splits the span over
// lines): up to a thousand hours.
constexpr std::uint64_t kMaxSpanMicros = 1000 * kMaxMicros;


}  // namespace

int main(int argc, char** argv) {
  cli::guardStandardStreams();
  Options o;
  bool repeatGiven = false;
  std::vector<std::string> items;
  cli::Arguments args(argc, argv);
  while (args.next()) {
    const std::string arg = args.current();
    auto value = [&] {
      std::string v;
      if (!args.value(v)) usageError(args.missingValue());
      return v;
    };
    if (arg == "--version") return cli::printVersion("pulsegen");
    if (arg == "-h" || arg == "--help") {
      return cli::writeHelp("pulsegen", usageText()) ? cli::kExitOk : cli::kExitWriteFailed;
    } else if (arg == "--repeat") {
      o.repeat = static_cast<unsigned>(parseNumber(value(), arg, 1000000));
      repeatGiven = true;
      if (o.repeat == 0) usageError("--repeat 0 would send no frame: give 1 or more");
    } else if (arg == "--gap") {
      o.gap = static_cast<std::uint32_t>(parseNumber(value(), arg, kMaxMicros));
    } else if (arg == "--high") {
      o.high = static_cast<std::uint32_t>(parseNumber(value(), arg, kMaxMicros));
    } else if (arg == "--noise") {
      o.noise = static_cast<unsigned>(parseNumber(value(), arg, 10000));
    } else if (arg == "--noise-range") {
      const auto range = parseList(value(), arg, kMaxMicros);
      if (range.size() != 2 || range[0] > range[1] || range[0] == 0)
        usageError("--noise-range wants MIN,MAX with 0 < MIN <= MAX");
      o.noiseMin = static_cast<std::uint32_t>(range[0]);
      o.noiseMax = static_cast<std::uint32_t>(range[1]);
    } else if (arg == "--jitter") {
      o.jitter = static_cast<double>(parseNumber(value(), arg, 100000));
    } else if (arg == "--clock-scale") {
      const std::string text = value();
      if (!cli::decimalInRange(text, 0.5, 2, o.clockScale))
        usageError("--clock-scale: '" + text + "' is not a number from 0.5 to 2");
    } else if (arg == "--seed") {
      o.seed = parseNumber(value(), arg, UINT64_MAX);
    } else if (args.isOption()) {
      usageError(args.unknownOption());
    } else {
      items.push_back(arg);
    }
  }
  if (items.empty()) usageError("nothing to send: give at least one item");

  // Every item is read and checked before anything is written, so that an
  // item refused after others leaves nothing written; then the recording
  // is written as it is made, a packet at a time.
  struct Step {
    enum Kind { Frame, High, Low } kind;
    std::vector<pulse::Span> spans;  // Frame
    std::uint64_t us = 0;        // High, Low
    unsigned repeat = 1;         // Frame: packets of it
  };
  std::vector<Step> steps;
  bool timeOnLine = false;
  for (const std::string& item : items) {
    const std::size_t colon = item.find(':');
    const std::string kind = item.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : item.substr(colon + 1);
    if (const protocols::Protocol* named = protocols::findProtocol(kind)) {
      const FrameItem f = frameItem(*named, item, rest);
      // A protocol whose transmitters repeat a frame back to back sends its
      // own count of repeats as one packet; --repeat sets the count.
      const unsigned times = repeatGiven ? o.repeat : f.protocol->repeats;
      if (f.protocol->repeats > 1)
        steps.push_back({Step::Frame, protocols::repeatedSpans(*f.protocol, f.bits, times), 0, 1});
      else
        steps.push_back({Step::Frame, protocols::nominalSpans(*f.protocol, f.bits), 0, o.repeat});
    } else if (kind == "raw") {
      const auto v = parseList(rest, item, kMaxMicros);
      std::vector<pulse::Span> lows;
      for (std::uint64_t length : v) lows.push_back({pulse::kLow, static_cast<unsigned>(length)});
      steps.push_back({Step::Frame, lows, 0, o.repeat});
    } else if (kind == "high") {
      steps.push_back({Step::High, {}, parseNumber(rest, item, kMaxSpanMicros)});
    } else if (kind == "low") {
      steps.push_back({Step::Low, {}, parseNumber(rest, item, kMaxSpanMicros)});
    } else {
      usageError("unknown item '" + item + "'");
    }
    // A frame holds time unless its HIGHs, LOWs and gap are all 0 and
    // nothing is added: noise pulses always hold some, and jitter gives
    // every HIGH and LOW a microsecond at the least.
    const Step& s = steps.back();
    timeOnLine = timeOnLine || s.us > 0 ||
                 (s.kind == Step::Frame && (o.noise > 0 || o.jitter > 0 || o.high > 0 || o.gap > 0 ||
                                            std::any_of(s.spans.begin(), s.spans.end(), [](const pulse::Span& l) { return l.micros > 0; })));
  }
  // The programs refuse a file without a pulse line: never write one.
  if (!timeOnLine) usageError("nothing to send: the items hold no time on the line");

  recording::OokWriter writer(stdout);
  writer.header();
  recording::PulseJoiner joiner(writer);
  protocols::Waveform g(o, joiner);
  for (const Step& s : steps) {
    if (writer.failed()) break;
    if (s.kind == Step::Frame) g.frame(s.spans, s.repeat);
    if (s.kind == Step::High) g.high(s.us);
    if (s.kind == Step::Low) g.low(s.us);
  }
  g.finish();
  if (writer.failed()) {
    cli::diagnostic("pulsegen", "cannot write to standard output: %s", std::strerror(writer.error()));
    std::fclose(stdout);
    return cli::kExitWriteFailed;
  }
  return cli::closeStandardOutput("pulsegen") ? cli::kExitOk : cli::kExitWriteFailed;
}
