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
#include <csignal>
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
#include "protocols/frame_item.h"
#include "protocols/frame_layout.h"
#include "protocols/protocol_list.h"
#include "pulse/span.h"
#include "protocols/waveform.h"
#include "pulsegen/line_counts.h"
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
  bool rcSwitch1Listed = false;
  for (const protocols::Protocol& p : protocols::protocols()) {
    text += "  " + protocols::itemHelp(p) + "\n";
    rcSwitch1Listed = rcSwitch1Listed || std::string(p.name) == "rcswitch1";
  }
  // rc-switch's protocol 1 is EV1527's frame, on the other list: taken all the same.
  const protocols::Protocol* rcSwitch1 = protocols::findProtocol("rcswitch1");
  if (!rcSwitch1Listed && rcSwitch1 != nullptr) text += "  " + protocols::itemHelp(*rcSwitch1) + "\n";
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
    "  --noise-range A,B   LOW length of noise pulses, uniform in A..B (default 20,180);\n"
    "                      their HIGHs 50 to 500 us; the same as --noise-model range\n"
    "  --noise-model M     what noise pulses look like (default range):\n"
    "                        range     LOWs as --noise-range says, HIGHs 50..500 us\n"
    "                        receiver  a receiver's output when nobody sends: LOWs\n"
    "                                  in every data window of every protocol and\n"
    "                                  anywhere from 20 us to 3 ms, none in a lock\n"
    "                                  or sync window; HIGHs of 20 us to 3 ms; drawn\n"
    "                                  apart from the jitter, so that the same file\n"
    "                                  without noise holds the same frames\n"
    "  --noise-locks       receiver noise: one LOW in eight in a lock or sync window\n"
    "  --noise-in-gap      noise before a frame that follows a frame's gap sits in\n"
    "                      the gap's second half, as much as fits (none after a gap\n"
    "                      of 0), instead of being added to the line\n"
    "  --jitter SIGMA      Gaussian jitter of SIGMA us on every LOW pulse and HIGH\n"
    "                      time of frames (default 0); noise is random already\n"
    "  --asymmetry US      every HIGH of frames US longer and every LOW US shorter,\n"
    "                      -10000 to 10000 (negative: the other way), as a receiver\n"
    "                      whose output lags the carrier shows them; gaps are left\n"
    "                      as they are (default 0)\n"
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
    "Exit status:\n"
    "  0    written\n"
    "  1    the recording could not be written\n"
    "  2    usage error: nothing written\n";
  return text;
}

[[noreturn]] void usageError(const std::string& message) { std::exit(cli::usageError("pulsegen", message)); }

std::uint64_t parseNumber(const std::string& text, const std::string& what, std::uint64_t max) {
  std::uint64_t v = 0;
  std::string error;
  if (!protocols::readWholeNumber(text, what, max, v, error)) usageError(error);
  return v;
}

std::vector<std::uint64_t> parseList(const std::string& text, const std::string& what,
                                     std::uint64_t max) {
  std::vector<std::uint64_t> values;
  std::string error;
  if (!protocols::readNumberList(text, what, max, values, error)) usageError(error);
  return values;
}

using Options = protocols::WaveformOptions;

// No span longer than a replay file's line may hold.
constexpr std::uint64_t kMaxMicros = protocols::kMaxItemMicros;

// Lines of a packet held before it is written as it is made.
constexpr std::size_t kLongPacketLines = 4096;

}  // namespace

int main(int argc, char** argv) {
  cli::guardStandardStreams();
  Options o;
  bool repeatGiven = false;
  bool rangeGiven = false, modelGiven = false;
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
      rangeGiven = true;
    } else if (arg == "--noise-model") {
      const std::string model = value();
      modelGiven = true;
      if (model == "range") {
        o.noiseModel = protocols::NoiseModel::Range;
      } else if (model == "receiver") {
        o.noiseModel = protocols::NoiseModel::Receiver;
      } else {
        usageError("--noise-model: '" + model + "' is not a noise model: give range or receiver");
      }
    } else if (arg == "--noise-locks") {
      o.noiseLocks = true;
    } else if (arg == "--noise-in-gap") {
      o.noiseInGap = true;
    } else if (arg == "--asymmetry") {
      const std::string text = value();
      const bool negative = !text.empty() && text[0] == '-';
      const std::uint64_t magnitude = parseNumber(negative ? text.substr(1) : text, arg, 10000);
      o.asymmetry = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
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
  if (rangeGiven) {
    if (modelGiven && o.noiseModel != protocols::NoiseModel::Range)
      usageError("--noise-range gives range noise: it does not go with --noise-model receiver");
    o.noiseModel = protocols::NoiseModel::Range;
  }
  if (o.noiseLocks && o.noiseModel != protocols::NoiseModel::Receiver)
    usageError("--noise-locks puts receiver noise in lock windows: give --noise-model receiver with it");

  // Every item is read and checked before anything is written, so that an
  // item refused after others leaves nothing written; then the recording
  // is written as it is made, a packet at a time, each item read again
  // when its turn comes, so that what is held does not grow with the items.
  using Step = protocols::ItemStep;
  bool timeOnLine = false;
  for (const std::string& item : items) {
    Step s;
    std::string error;
    if (protocols::readItem(item, o.repeat, repeatGiven, s, error) != protocols::ItemRead::Ok) usageError(error);
    // A frame holds time unless its HIGHs, LOWs and gap are all 0 and
    // nothing is added: noise pulses always hold some, and jitter gives
    // every HIGH and LOW a microsecond at the least. A burst's later
    // frames hold the first one's spans.
    timeOnLine = timeOnLine || s.us > 0 ||
                 (s.kind == Step::Frame && (o.noise > 0 || o.jitter > 0 || o.high > 0 || o.gap > 0 ||
                                            std::any_of(s.spans.begin(), s.spans.end(), [](const pulse::Span& l) { return l.micros > 0; })));
  }
  // The programs refuse a file without a pulse line: never write one.
  if (!timeOnLine) usageError("nothing to send: the items hold no time on the line");

  // The recording, into `out`: made the same each time, from the seed.
  const auto make = [&](recording::OokWriter& out) {
    recording::PulseJoiner joiner(out);
    protocols::Waveform g(o, joiner);
    for (const std::string& item : items) {
      if (out.failed()) break;
      Step s;
      std::string error;
      protocols::readItem(item, o.repeat, repeatGiven, s, error);
      g.send(s);
    }
    g.finish();
  };

  // A file size limit is a write that fails, told as one ("File too
  // large"); the file then ends at its last whole line.
  std::signal(SIGXFSZ, SIG_IGN);
  recording::OokWriter writer(stdout);
  writer.header();
  // A packet of many lines (a burst of many repeats) is written as it is
  // made, its count of lines told by making the recording once more.
  pulsegen::LineCounts counts(make, kLongPacketLines);
  writer.streamLongPackets(counts, kLongPacketLines);
  make(writer);
  if (writer.failed()) {
    cli::diagnostic("pulsegen", "cannot write to standard output: %s", std::strerror(writer.error()));
    std::fclose(stdout);
    return cli::kExitWriteFailed;
  }
  return cli::closeStandardOutput("pulsegen") ? cli::kExitOk : cli::kExitWriteFailed;
}
