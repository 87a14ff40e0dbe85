// pulsecap: records what a GPIO pin really receives into an OOK pulse-data
// file, and explains a recording (OOK or VCD) against both receivers'
// protocols: histograms of the widths with the windows marked, every frame
// decoded, every attempt that failed and why, and a PULSE_SCALE to try when
// a transmitter's clock runs off.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/pin_argument.h"
#include "cli/standard_output.h"
#include "gpio/board.h"
#include "protocols/protocol_list.h"
#include "pulse/pulse_pair_decoder.h"
#include "pulse/pulse_scale.h"
#include "pulsecap/frame_analysis.h"
#include "pulsecap/live_decoder.h"
#include "pulsecap/pulse_histogram.h"
#include "pulsecap/receiver_pulses.h"
#include "pulsecap/recorder.h"
#include "recording/pulse_pair.h"
#include "recording/recording_file.h"

namespace {

constexpr int kExitWriteFailed = cli::kExitWriteFailed;
constexpr int kExitUsage = cli::kExitUsage;
constexpr int kExitSetupFailed = cli::kExitGpioFailed;

const char kUsage[] =
    "Usage: pulsecap PIN [-o FILE] [-t SECONDS]\n"
    "   or: pulsecap PIN --decode [--json] [-v] [-o FILE] [-t SECONDS]\n"
    "   or: pulsecap --analyze FILE [--svg PICTURE]\n"
    "   or: pulsecap --help | --version\n"
    "Record what wiringPi pin PIN receives as an OOK pulse-data file (\"MARK SPACE\"\n"
    "lines in us), which the receivers replay (GPIO_REPLAY) and rtl_433 reads (-r),\n"
    "on standard output or into FILE, until -t SECONDS have passed, Ctrl-C or\n"
    "SIGTERM; the file is whole either way. Recording into a file with standard\n"
    "error on a terminal shows how it goes on one line.\n"
    "\n"
    "With --decode, print a line on standard output for each frame any protocol\n"
    "decodes, as it arrives, decoded as the receivers decode it (their timing,\n"
    "PULSE_SCALE): the local time, the protocol and its values, as in\n"
    "  2026-12-22 11:20:03.123 probe: 21 C, positive 1, code 5\n"
    "--json prints each as a JSON object instead (time in UTC, temperature\n"
    "signed), flushed line by line. -o FILE records at the same time; without\n"
    "it nothing is recorded. -v also tells on standard error each attempt that\n"
    "got past the middle of its frame and failed, and why (at most 2 a second).\n"
    "\n"
    "With --analyze, explain a recording (OOK pulse data or a Value Change Dump):\n"
    "histograms of the LOW and HIGH widths with the receivers' windows marked,\n"
    "the count in each window, every frame each receiver decodes and every\n"
    "attempt that fails and why, and a PULSE_SCALE to try when a transmitter's\n"
    "clock runs off. --svg also draws the histograms as a picture.\n"
    "\n"
    "Exit status:\n"
    "  0    recorded, or analyzed\n"
    "  1    the recording or the analysis could not be written\n"
    "  2    usage error, or an unreadable recording or setting\n"
    "  255  GPIO setup failed, or the GPIO line was lost\n"
    "\n";

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }
void replayEnded() { stopRequested = 1; }

// A lost line ends the recording as a signal does; what was received is
// written before pulsecap says so and exits.
std::string lostLine;
void lineLost(const std::string& why) {
  lostLine = why;
  stopRequested = 1;
}

constexpr double kMaxSeconds = 1000.0 * 365 * 24 * 3600;

// Whether two paths name one file (both exist, one device and inode).
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "pulsecap: %s\nTry 'pulsecap --help'.\n", message.c_str());
  std::exit(kExitUsage);
}

// --- Recording ---------------------------------------------------------

void showStatus(const pulsecap::Recorder& r, double seconds, bool last) {
  std::string frames;
  for (std::size_t k = 0; k < protocols::protocols().size(); ++k)
    frames += (k ? ", " : "") + std::string(protocols::protocols()[k].name) + " " + std::to_string(r.frames(k));
  std::fprintf(stderr, "\rrecording %.1f s  %llu pulses  %.0f/s  frames: %s   %s", seconds,
               static_cast<unsigned long long>(r.pulses()), seconds > 0 ? r.pulses() / seconds : 0.0,
               frames.c_str(), last ? "\n" : "");
}

struct Listening {
  std::string file;     // -o; empty or "-": standard output (not with decode)
  std::uint64_t micros = 0;  // -t in us; 0: until stopped
  bool decode = false;  // --decode
  bool json = false;    // --json
  bool verbose = false;  // -v
  std::vector<pulse::PulsePairFormat> formats;  // each protocol's, scaled by PULSE_SCALE
};

std::int64_t wallNanos() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The system's reason a write failed, for a recording that stopped on it.
std::string writeReason(const pulsecap::Recorder& r) {
  return r.error() != 0 ? std::strerror(r.error()) : "write error";
}

int record(int pin, const Listening& how) {
  const std::string& file = how.file;
  // The GPIO first: a start that fails leaves any file named by -o as it
  // was.
  if (board::wiringPiSetup() == -1 || board::pinMode(pin, board::INPUT) == -1) {
    const bool bad = board::setupError() == board::SetupError::BadSetting;
    std::fprintf(stderr, "pulsecap: %s%s\n", bad ? "" : "GPIO setup failed: ", board::setupErrorMessage().c_str());
    return bad ? kExitUsage : kExitSetupFailed;
  }
  // Decoding without -o records nothing: the recorder writes to nowhere.
  const bool recording = !how.decode || !file.empty();
  const bool toFile = recording && !file.empty() && file != "-";
  std::FILE* out = stdout;
  if (!recording) {
    out = std::fopen("/dev/null", "w");
    if (out == nullptr) {
      std::fprintf(stderr, "pulsecap: cannot open /dev/null: %s\n", std::strerror(errno));
      return kExitWriteFailed;
    }
  } else if (toFile) {
    out = std::fopen(file.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "pulsecap: cannot write '%s': %s\n", file.c_str(), std::strerror(errno));
      return kExitWriteFailed;
    }
  }
  board::onReplayEnd(replayEnded);
  board::onLineLost(lineLost);
  struct sigaction stop {};
  stop.sa_handler = requestStop;  // no SA_RESTART: a wait ends at once
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);  // a closed terminal or ssh session
  // A reader that goes away is a write that fails: told, and status 1.
  signal(SIGPIPE, SIG_IGN);

  board::EdgeSource* edges = board::edgeSource();
  pulsecap::Recorder r(out);
  r.header(board::lineDescription(), edges ? "edge" : "poll");
  const bool status = toFile && isatty(2);
  const std::uint64_t limit = how.micros;
  // Frames are dated from when listening begins.
  std::unique_ptr<pulsecap::LiveDecoder> live;
  if (how.decode)
    live = std::make_unique<pulsecap::LiveDecoder>(how.json, how.verbose, wallNanos(), how.formats, stdout, stderr);
  std::vector<pulsecap::Pulse> heard;  // what the receivers' timer would measure, as it comes
  auto decode = [&] {
    for (const pulsecap::Pulse& p : heard) live->pulse(p);
    heard.clear();
  };
  std::uint64_t lostEdges = 0;

  if (edges) {
    edges->listenFromNow();
    const std::uint64_t start = edges->now();
    int level = edges->cursor.level;
    std::uint64_t since = start, shown = start;
    bool lost = false;  // edges were lost in the span under way
    pulsecap::EdgePulses timer(level, start);
    board::Edge e;
    while (!stopRequested && !r.failed()) {
      std::uint64_t deadline = edges->now() + 250000000u;
      if (limit && deadline > start + limit * 1000) deadline = start + limit * 1000;
      const bool got = edges->next(deadline, e);
      if (live) {
        if (got) {
          timer.edge(e, heard);
        } else {
          timer.tick(edges->now(), heard);
        }
        decode();
      }
      if (got) {
        // Lost events, or an edge that leaves the level as it was: what
        // happened in between was never timed.
        if (e.lostBefore > 0 || e.level == level) {
          lost = true;
          lostEdges += e.lostBefore > 0 ? e.lostBefore : 1;
        }
        if (e.level != level) {
          r.span(level, (e.nanos - since + 500) / 1000, lost);
          since = e.nanos;
          level = e.level;
          lost = false;
        }
      }
      const std::uint64_t now = edges->now();
      if (limit && now >= start + limit * 1000) break;
      if (status && now - shown >= 250000000u) {
        showStatus(r, (now - start) / 1e9, false);
        shown = now;
      }
    }
    const std::uint64_t end = limit ? std::min(edges->now(), start + limit * 1000) : edges->now();
    if (end > since) r.span(level, (end - since + 500) / 1000, lost);
    r.finish();
    if (status) showStatus(r, (end - start) / 1e9, true);
  } else {
    const std::uint64_t start = board::micros();
    int level = board::digitalRead(pin);
    std::uint64_t since = start, now = start, shown = start;
    pulsecap::PolledPulses timer(level, start);
    for (unsigned long polls = 0; !stopRequested; ++polls) {
      const int l = board::digitalRead(pin);
      if (!lostLine.empty()) break;  // the level read is no reading
      now = board::micros();
      if (live) {
        timer.poll(l, now, heard);
        if (!heard.empty()) decode();
      }
      if (l != level) {
        r.span(level, now - since);
        since = now;
        level = l;
      }
      if ((polls & 1023u) == 0) {
        if (limit && now - start >= limit) break;
        if (r.failed()) break;
        if (status && now - shown >= 250000) {
          showStatus(r, (now - start) / 1e6, false);
          shown = now;
        }
      }
    }
    // A replay ends at its last edge: the polls that found it over are no
    // time on the line.
    if (board::replayFinished() && stopRequested && lostLine.empty()) {
      const std::uint64_t end = start + board::replayLength();
      if (end >= since && end < now) now = end;
    }
    r.span(level, now - since);
    r.finish();
    if (status) showStatus(r, (now - start) / 1e6, true);
  }
  if (lostEdges > 0)
    std::fprintf(stderr,
                 "pulsecap: %llu edge%s lost (they came faster than they could be read); the recording "
                 "marks the %llu line%s that hold%s them (\";lost\"), and a replay fails those pulses as "
                 "the receivers did\n",
                 static_cast<unsigned long long>(lostEdges), lostEdges == 1 ? " was" : "s were",
                 static_cast<unsigned long long>(r.lostLines()), r.lostLines() == 1 ? "" : "s",
                 r.lostLines() == 1 ? "s" : "");
  // On standard output a failed write leaves its error set, which the close
  // reports; a file is reported here.
  bool written = true;
  if (!recording) {
    std::fclose(out);  // nowhere
  } else if (out == stdout && r.failed()) {
    std::fprintf(stderr, "pulsecap: cannot write the recording to standard output: %s\n", writeReason(r).c_str());
    std::fclose(stdout);
    written = false;
  } else if (out == stdout) {
    written = cli::closeStandardOutput("pulsecap", "the recording");
  } else {
    const bool closed = std::fclose(out) == 0;
    if (r.failed() || !closed) {
      std::fprintf(stderr, "pulsecap: cannot write the recording to '%s': %s\n", file.c_str(),
                   r.failed() ? writeReason(r).c_str() : std::strerror(errno));
      written = false;
    }
  }
  if (live) {
    // Standard output carries the frame lines: a failed one is reported as
    // a recording's would be.
    const bool linesWritten = !live->failed() && cli::closeStandardOutput("pulsecap", "the frames");
    written = written && linesWritten;
  }
  if (!lostLine.empty()) {
    std::fprintf(stderr, "pulsecap: %s\n", lostLine.c_str());
    return kExitSetupFailed;
  }
  return written ? cli::kExitOk : kExitWriteFailed;
}

// --- Analysis ----------------------------------------------------------

int analyze(const std::string& file, const std::string& svgFile) {
  std::vector<recording::PulsePair> pairs;
  std::string error;
  const char* signal = std::getenv("GPIO_REPLAY_SIGNAL");
  if (!recording::readPulseFile(file, pairs, error, signal ? signal : "")) {
    std::fprintf(stderr, "pulsecap: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::vector<pulsecap::Pulse> pulses = pulsecap::receivedPulses(pairs);
  std::vector<unsigned> lows, highs;
  for (const pulsecap::Pulse& p : pulses) lows.push_back(p.length);
  for (const recording::PulsePair& p : pairs)
    if (p.mark > 0) highs.push_back(p.mark);
  const std::vector<pulsecap::MarkedWindow> windows = pulsecap::protocolWindows();

  std::printf("%s: %zu LOW pulses as the receivers time them (timeouts of a second counted as 0)\n\n",
              file.c_str(), lows.size());
  std::printf("LOW widths, us:\n%s\n", pulsecap::histogramText(pulsecap::histogram(lows), windows).c_str());
  std::printf("In each window:\n%s\n", pulsecap::windowCounts(lows, windows).c_str());
  std::printf("HIGH widths, us:\n%s\n", pulsecap::histogramText(pulsecap::histogram(highs), {}).c_str());

  for (const protocols::Protocol& protocol : protocols::protocols()) {
    const std::vector<pulsecap::Attempt> all = pulsecap::attempts(protocol.format, pulses);
    int decoded = 0;
    for (const pulsecap::Attempt& a : all) decoded += a.decoded;
    std::printf("%s (lock %s, short %s, long %s): %d frame%s decoded, %zu attempt%s failed\n", protocol.name,
                pulsecap::windowText(protocol.format.lock).c_str(),
                pulsecap::windowText(protocol.format.shortPulse).c_str(),
                pulsecap::windowText(protocol.format.longPulse).c_str(), decoded, decoded == 1 ? "" : "s",
                all.size() - decoded, all.size() - decoded == 1 ? "" : "s");
    std::size_t shown = 0;
    for (const pulsecap::Attempt& a : all) {
      if (++shown > 50) {
        std::printf("  ... and %zu more attempts\n", all.size() - 50);
        break;
      }
      std::printf("  at %.6f s: %s\n", a.at / 1e6,
                  a.decoded ? ("decoded: " + protocol.values(a.bits)).c_str() : a.why.c_str());
    }
    const pulsecap::ScaleHint hint = pulsecap::suggestScale(protocol, pulses);
    if (hint.found) {
      const pulse::PulsePairFormat scaled = pulse::scaledFormat(protocol.format, hint.factor);
      std::vector<std::string> values;
      for (const pulsecap::Attempt& a : pulsecap::attempts(scaled, pulses))
        if (a.decoded) values.push_back(protocol.values(a.bits));
      std::printf("  The pulses sit off the windows: the transmitter's clock runs %s.\n",
                  hint.factor < 1 ? "fast" : "slow");
      for (const std::string& line : hint.lines) std::printf("  %s\n", line.c_str());
      std::printf("  Try:\n    PULSE_SCALE=%.2f\n  which decodes %zu frame%s:\n", hint.factor, values.size(),
                  values.size() == 1 ? "" : "s");
      for (const std::string& v : values) std::printf("    %s\n", v.c_str());
    }
    std::printf("\n");
  }

  if (!svgFile.empty()) {
    std::FILE* svg = std::fopen(svgFile.c_str(), "w");
    const std::string text =
        pulsecap::histogramSvg(pulsecap::histogram(lows), pulsecap::histogram(highs), windows);
    if (svg == nullptr || std::fputs(text.c_str(), svg) < 0 || std::fclose(svg) != 0) {
      std::fprintf(stderr, "pulsecap: cannot write '%s': %s\n", svgFile.c_str(), std::strerror(errno));
      return kExitWriteFailed;
    }
  }
  return cli::closeStandardOutput("pulsecap") ? 0 : kExitWriteFailed;
}

}  // namespace

int main(int argc, char** argv) {
  cli::guardStandardStreams();
  std::string analyzeFile, svgFile, outFile, pinText;
  double seconds = 0;
  bool analyzing = false, decoding = false, json = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError("option " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--version") return cli::printVersion("pulsecap");
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(board::environmentHelp(), stdout);
      return cli::closeStandardOutput("pulsecap") ? 0 : kExitWriteFailed;
    } else if (arg == "--analyze") {
      analyzing = true;
      analyzeFile = value();
    } else if (arg == "--svg") {
      svgFile = value();
      if (svgFile.empty()) usageError("--svg needs the name of the picture to write");
    } else if (arg == "--decode") {
      decoding = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "-v") {
      verbose = true;
    } else if (arg == "-o") {
      outFile = value();
      if (outFile.empty()) usageError("-o needs a FILE name ('-' for standard output)");
    } else if (arg == "-t") {
      const std::string text = value();
      char* end = nullptr;
      seconds = std::strtod(text.c_str(), &end);
      // Whole microseconds are what the recording counts in; past a
      // thousand years is no limit a run can reach.
      if (text.empty() || *end != '\0' || !(seconds >= 1e-6 && seconds <= kMaxSeconds))
        usageError("-t: '" + text + "' is not a number of seconds from 0.000001 to " +
                   std::to_string(static_cast<long long>(kMaxSeconds)));
    } else if (arg.size() > 1 && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else if (pinText.empty()) {
      pinText = arg;
    } else {
      usageError("one PIN only");
    }
  }
  if (analyzing) {
    if (!pinText.empty() || !outFile.empty() || seconds > 0 || decoding || json || verbose)
      usageError("--analyze takes a FILE and --svg only");
    return analyze(analyzeFile, svgFile);
  }
  if (!svgFile.empty()) usageError("--svg goes with --analyze");
  if ((json || verbose) && !decoding) usageError("--json and -v go with --decode");
  if (decoding && outFile == "-") usageError("with --decode standard output carries the frames: -o takes a FILE");
  if (pinText.empty()) usageError("give the PIN to record");
  Listening how;
  how.file = outFile;
  how.micros = static_cast<std::uint64_t>(std::llround(seconds * 1e6));
  // A recording written over the one being replayed would destroy what it
  // reads: refused before anything is opened.
  const char* replayed = std::getenv("GPIO_REPLAY");
  if (replayed != nullptr && *replayed != '\0' && !outFile.empty() && outFile != "-" &&
      sameFile(replayed, outFile))
    usageError("-o '" + outFile + "' is the recording being replayed (GPIO_REPLAY): record into another file");
  how.decode = decoding;
  how.json = json;
  how.verbose = verbose;
  for (const protocols::Protocol& p : protocols::protocols()) {
    pulse::PulsePairFormat scaled;
    std::string error;
    if (!pulse::scaledByEnvironment(p.format, scaled, error)) {
      std::fprintf(stderr, "pulsecap: %s\n", error.c_str());
      return kExitUsage;
    }
    how.formats.push_back(scaled);
  }
  return record(cli::pinFromArgument(pinText.c_str(), "pulsecap", stderr), how);
}
