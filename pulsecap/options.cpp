#include "pulsecap/options.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/arguments.h"
#include "cli/environment_help.h"
#include "cli/number_argument.h"
#include "gpio/board.h"
#include "pulse/pulse_scale.h"

namespace pulsecap {
namespace {

const char kUsage[] =
    "Usage: pulsecap PIN [-o FILE] [-t SECONDS]\n"
    "   or: pulsecap PIN --decode [--json] [-v] [-o FILE] [-t SECONDS]\n"
    "   or: pulsecap --analyze FILE [--svg PICTURE]\n"
    "   or: pulsecap --help | --version\n"
    "Record what wiringPi pin PIN receives as an OOK pulse-data file (\"MARK SPACE\"\n"
    "lines in us), which the receivers replay (GPIO_REPLAY) and rtl_433 reads (-r),\n"
    "on standard output or into FILE, until -t SECONDS have passed, Ctrl-C,\n"
    "SIGTERM, SIGHUP or any other signal that would end it (one ignored, as under\n"
    "nohup, stays ignored); the file is whole either way, and a start that fails\n"
    "leaves FILE as it was; a signal that ends it is named on standard error.\n"
    "Lines where edge timing lost edges, or where polls came further apart than\n"
    "the shortest window, are marked (\";lost\"), and replays fail those pulses.\n"
    "A board's line is listened to in the real-time round-robin class (said once\n"
    "when refused). Recording into a file with standard error on a terminal shows\n"
    "how it goes on one line.\n"
    "\n"
    "With --decode, print a line on standard output for each frame any protocol\n"
    "decodes, as it arrives, decoded as the receivers decode it (their timing,\n"
    "PULSE_SCALE): the local time, the protocol and its values, as in\n"
    "  2026-12-22 11:20:03.123 probe: 21 C, positive 1, code 5\n"
    "--json prints each as a JSON object instead (time in UTC, temperature\n"
    "signed), flushed line by line. -o FILE records at the same time; without\n"
    "it nothing is recorded. -v also tells on standard error each attempt that\n"
    "got past the middle of its frame and failed, and why (at most 2 a second),\n"
    "a frame refused by one of its protocol's rules included (a Nexus constant\n"
    "nibble not 1111, humidity over 100, a temperature outside -50..70 C).\n"
    "Protocols: probe, remote, nexus, ev1527, rcswitch2 to rcswitch6. A Nexus\n"
    "frame has no checksum: its reading is printed once two repeats in a row\n"
    "agree, and not again for the repeats after them.\n"
    "\n"
    "With --analyze, explain a recording (OOK pulse data or a Value Change Dump,\n"
    "a file or a pipe), its pulses timed as a polled replay times them:\n"
    "histograms of the LOW and HIGH widths with the receivers' windows marked\n"
    "(HIGH windows for the protocols that code in HIGH widths),\n"
    "the count in each window, every frame each receiver decodes and every\n"
    "attempt that fails and why, and a PULSE_SCALE to try when a transmitter's\n"
    "clock runs off. --svg also draws the histograms as a picture.\n"
    "\n"
    "Exit status:\n"
    "  0    recorded, or analyzed\n"
    "  1    the recording or the analysis could not be written (the file then\n"
    "       ends at its last whole line), or no thread could be made to write it\n"
    "  2    usage error, or an unreadable recording or setting\n"
    "  255  GPIO setup failed, or the GPIO line was lost\n"
    "\n";

// Comes to 31,536,000,000 s. In microseconds that is 3.1536e16, well inside a signed 64-bit
// integer, so the std::llround() in parseOptions() can't overflow.
constexpr double kMaxSeconds = 1000.0 * 365 * 24 * 3600;

// Whether two paths name one file (both exist, one device and inode).
bool sameFile(const std::string& a, const std::string& b) {
  // stat() follows symbolic links, so a link and its target count as one file, as do two hard
  // links. A path that can't be looked up makes the answer false: an -o file yet to be created
  // matches nothing.
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A file as the system knows it: its device and inode, when it is one an
// output could destroy. Character devices (/dev/null, a terminal) are none.
struct FileId {
  // Stays false for a missing file, a failed lookup or a character device. Such an id equals
  // nothing, not even another like it, so two absent files are never taken for one.
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};

FileId idOf(const struct stat& st) {
  FileId id;
  // Without this, a picture and an analysis both sent to /dev/null would be refused as a
  // collision. A pipe or a regular file does get an id.
  if (S_ISCHR(st.st_mode)) return id;
  id.known = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return id;
}

FileId pathId(const std::string& path) {
  struct stat st {};
  // An empty path, as when --svg is not given, yields the unknown id, so callers can compare
  // without asking first.
  return path.empty() || ::stat(path.c_str(), &st) != 0 ? FileId{} : idOf(st);
}

FileId standardOutputId() {
  struct stat st {};
  // Descriptor 1 is asked directly, as a shell redirection gives the program no name to look up.
  // If it is closed, the id is unknown and matches nothing.
  return ::fstat(1, &st) != 0 ? FileId{} : idOf(st);
}

// A usage error: said in `error`, and the reading ends there.
bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

}  // namespace

std::string helpText() {
  return std::string(kUsage) +
         cli::environmentHelp(cli::joined({board::environmentVariables(), pulse::pulseScaleVariable()})) + "\n" +
         board::backendsHelp();
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  // These are references into the caller's options, so a usage error can leave them partly filled:
  // the caller has to go by the return value.
  std::string& analyzeFile = options.analyzeFile;
  std::string& svgFile = options.svgFile;
  std::string& pinText = options.pinText;
  std::string outFile;
  // Zero means no -t: the smallest value accepted is 0.000001, so a given limit can't be mistaken
  // for none.
  double seconds = 0;
  bool analyzing = false, decoding = false, json = false, verbose = false;
  bool outGiven = false, secondsGiven = false;
  cli::Arguments args(argc, argv);
  while (args.next()) {
    const std::string arg = args.current();
    // One of each: a second would silently replace the first.
    if ((arg == "--analyze" && analyzing) || (arg == "-o" && outGiven) || (arg == "-t" && secondsGiven) ||
        (arg == "--svg" && !svgFile.empty()))
      return fail(error, arg + " given twice");
    if (arg == "--version") {
      options.action = Options::Action::Version;
      return true;
    }
    // Like --version, returns before the checks that follow the loop: "--json --help" gives the
    // help, though --json without --decode is otherwise an error. A bad word ahead of it still
    // fails first.
    if (arg == "-h" || arg == "--help") {
      options.action = Options::Action::Help;
      return true;
    } else if (arg == "--analyze") {
      analyzing = true;
      if (!args.value(analyzeFile)) return fail(error, args.missingValue());
    } else if (arg == "--svg") {
      if (!args.value(svgFile)) return fail(error, args.missingValue());
      // Keeps svgFile.empty() meaning "no --svg", which the test for repeats and the checks after
      // the loop rely on.
      if (svgFile.empty()) return fail(error, "--svg needs the name of the picture to write");
    } else if (arg == "--decode") {
      decoding = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "-v") {
      verbose = true;
    } else if (arg == "-o") {
      if (!args.value(outFile)) return fail(error, args.missingValue());
      outGiven = true;
      if (outFile.empty()) return fail(error, "-o needs a FILE name ('-' for standard output)");
    } else if (arg == "-t") {
      std::string text;
      if (!args.value(text)) return fail(error, args.missingValue());
      secondsGiven = true;
      // Whole microseconds are what the recording counts in; past a
      // thousand years is no limit a run can reach.
      if (!cli::decimalInRange(text, 1e-6, kMaxSeconds, seconds))
        return fail(error, "-t: '" + text + "' is not a number of seconds from 0.000001 to " +
                               std::to_string(static_cast<long long>(kMaxSeconds)));
    } else if (args.isOption()) {
      return fail(error, args.unknownOption());
    } else if (pinText.empty()) {
      // Kept as text; whether it is a usable pin number is not checked here.
      pinText = arg;
    } else {
      return fail(error, "one PIN only");
    }
  }
  if (analyzing) {
    if (!pinText.empty() || !outFile.empty() || seconds > 0 || decoding || json || verbose)
      return fail(error, "--analyze takes a FILE and --svg only");
    // No output onto the recording, nor onto the other output.
    const FileId in = pathId(analyzeFile), out = standardOutputId(), svg = pathId(svgFile);
    // An --svg file that doesn't exist yet has the unknown id, so it passes.
    if (svg == in)
      return fail(error, "--svg '" + svgFile + "' is the recording being analyzed: draw into another file");
    if (out == in)
      return fail(error, "standard output is the recording being analyzed ('" + analyzeFile +
                             "'): send the analysis elsewhere");
    // Catches "--svg p.svg > p.svg": the shell creates p.svg before the program starts, so both
    // ids are known and equal.
    if (out == svg)
      return fail(error, "standard output is the picture (--svg '" + svgFile +
                             "'): send the analysis elsewhere");
    options.action = Options::Action::Analyze;
    return true;
  }
  if (!svgFile.empty()) return fail(error, "--svg goes with --analyze");
  if ((json || verbose) && !decoding) return fail(error, "--json and -v go with --decode");
  if (decoding && outFile == "-")
    return fail(error, "with --decode standard output carries the frames: -o takes a FILE");
  if (pinText.empty()) return fail(error, "give the PIN to record");
  // A recording written over the one being replayed would destroy what it
  // reads: refused before anything is opened.
  const char* replayed = std::getenv("GPIO_REPLAY");
  // An empty GPIO_REPLAY counts as unset. "-" is no path here; standard output has its own test
  // below.
  if (replayed != nullptr && *replayed != '\0' && !outFile.empty() && outFile != "-" &&
      sameFile(replayed, outFile))
    return fail(error, "-o '" + outFile +
                           "' is the recording being replayed (GPIO_REPLAY): record into another file");
  // Standard output carries the recording (no -o, or "-") or the frame
  // lines: never onto the replayed file, nor onto the -o file.
  const bool toStandardOutput = outFile.empty() || outFile == "-" || decoding;
  if (toStandardOutput) {
    const FileId out = standardOutputId();
    if (replayed != nullptr && *replayed != '\0' && out == pathId(replayed))
      return fail(error, "standard output is the recording being replayed (GPIO_REPLAY): send it elsewhere");
    // A named file gets this far only with --decode, as in "--decode -o rec.txt > rec.txt", where
    // frame lines and pulses would land in one file.
    if (!outFile.empty() && outFile != "-" && out == pathId(outFile))
      return fail(error, "standard output is the recording (-o '" + outFile + "'): send the frames elsewhere");
  }
  options.action = Options::Action::Record;
  Listening& how = options.listening;
  how.file = outFile;
  // Rounds, as a decimal times 1e6 can land just under a whole number and truncating would lose a
  // microsecond.
  how.micros = static_cast<std::uint64_t>(std::llround(seconds * 1e6));
  how.decode = decoding;
  how.json = json;
  how.verbose = verbose;
  return true;
}

}  // namespace pulsecap
