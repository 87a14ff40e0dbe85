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
#include "pulsecap/replayed_pulses.h"
#include "pulsecap/scale_search.h"
#include "pulsecap/recorder.h"
#include "recording/pulse_pair.h"
#include "gpio/replay_line.h"
#include "recording/pulse_reader.h"
#include "recording/recording_file.h"

namespace {

constexpr int kExitWriteFailed = cli::kExitWriteFailed;
constexpr int kExitUsage = cli::kExitUsage;
constexpr int kExitSetupFailed = cli::kExitGpioFailed;

// The blank line at its end parts this text from board::environmentHelp(), which main() prints
// right after it.
const char kUsage[] =
    "Usage: pulsecap PIN [-o FILE] [-t SECONDS]\n"
    "   or: pulsecap PIN --decode [--json] [-v] [-o FILE] [-t SECONDS]\n"
    "   or: pulsecap --analyze FILE [--svg PICTURE]\n"
    "   or: pulsecap --help | --version\n"
    "Record what wiringPi pin PIN receives as an OOK pulse-data file (\"MARK SPACE\"\n"
    "lines in us), which the receivers replay (GPIO_REPLAY) and rtl_433 reads (-r),\n"
    "on standard output or into FILE, until -t SECONDS have passed, Ctrl-C,\n"
    "SIGTERM or SIGHUP; the file is whole either way, and a start that fails\n"
    "leaves FILE as it was. Lines where edge timing lost edges are marked\n"
    "(\";lost\"), and replays fail those pulses. Recording into a file with\n"
    "standard error on a terminal shows how it goes on one line.\n"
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
    "With --analyze, explain a recording (OOK pulse data or a Value Change Dump,\n"
    "a file or a pipe), its pulses timed as a polled replay times them:\n"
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

// Written by a signal handler while the loops read it, hence volatile sig_atomic_t. The end of a
// replay and a lost line raise it too, so both loops have one flag to watch for all these causes.
volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }
void replayEnded() { stopRequested = 1; }

// A lost line ends the recording as a signal does; what was received is
// written before pulsecap says so and exits.
std::string lostLine;
// An empty lostLine means that the line held. record() tells a loss from an ordinary stop by this
// text, which is stored before the flag is raised.
void lineLost(const std::string& why) {
  lostLine = why;
  stopRequested = 1;
}

constexpr double kMaxSeconds = 1000.0 * 365 * 24 * 3600;

// Whether two paths name one file (both exist, one device and inode).
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode see through links and different spellings of one path. A file that does not
  // exist yet makes stat() fail, so a new output file is never taken for the replayed one.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Never returns, so a caller can use it in the middle of parsing and go on as if the check had
// passed.
[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "pulsecap: %s\nTry 'pulsecap --help'.\n", message.c_str());
  std::exit(kExitUsage);
}

// --- Recording ---------------------------------------------------------

void showStatus(const pulsecap::Recorder& r, double seconds, bool last) {
  // The index serves the protocol list and the recorder alike, as the recorder got its formats in
  // the list's order.
  std::string frames;
  for (std::size_t k = 0; k < protocols::protocols().size(); ++k)
    frames += (k ? ", " : "") + std::string(protocols::protocols()[k].name) + " " + std::to_string(r.frames(k));
  // The carriage return writes over the line before, and the spaces at the end cover what a
  // slightly longer one would leave. Only the last call ends the line. At zero seconds the rate is
  // given as 0 instead of divided out.
  std::fprintf(stderr, "\rrecording %.1f s  %llu pulses  %.0f/s  frames: %s   %s", seconds,
               static_cast<unsigned long long>(r.pulses()), seconds > 0 ? r.pulses() / seconds : 0.0,
               frames.c_str(), last ? "\n" : "");
}

// What main() settles from the command line and record() works by. The formats must keep the
// protocol list's order, since trackers and frame counts are matched to protocols by index.
struct Listening {
  std::string file;     // -o; empty or "-": standard output (not with decode)
  std::uint64_t micros = 0;  // -t in us; 0: until stopped
  bool decode = false;  // --decode
  bool json = false;    // --json
  bool verbose = false;  // -v
  std::vector<pulse::PulsePairFormat> formats;  // each protocol's, scaled by PULSE_SCALE
};

// Read once, when the live decoder is made. Frames are dated by adding their pulse's offset to it,
// while the loops time themselves by the edge source or board::micros().
std::int64_t wallNanos() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The system's reason a write failed, for a recording that stopped on it.
std::string writeReason(const pulsecap::Recorder& r) {
  // An error number of 0 means that the recorder has no reason from the system to give.
  return r.error() != 0 ? std::strerror(r.error()) : "write error";
}

// Runs one of two loops, on edge events or by polling. Both use each reading twice: level changes
// become spans in the recording, and the receivers' timer turns the same input into the pulses
// that are decoded. Afterwards the streams are closed and the exit status chosen, a lost line
// ranking above a failed write.
int record(int pin, const Listening& how) {
  const std::string& file = how.file;
  // The GPIO first: a start that fails leaves any file named by -o as it
  // was.
  if (board::wiringPiSetup() == -1 || board::pinMode(pin, board::INPUT) == -1) {
    // A bad setting is the user's to correct and exits as a usage error; other failures exit as
    // GPIO failures.
    const bool bad = board::setupError() == board::SetupError::BadSetting;
    std::fprintf(stderr, "pulsecap: %s%s\n", bad ? "" : "GPIO setup failed: ", board::setupErrorMessage().c_str());
    return bad ? kExitUsage : kExitSetupFailed;
  }
  // Decoding without -o records nothing: the recorder writes to nowhere.
  const bool recording = !how.decode || !file.empty();
  const bool toFile = recording && !file.empty() && file != "-";
  std::FILE* out = stdout;
  if (!recording) {
    // A real stream that discards everything lets the recorder run the same way whether or not a
    // file is wanted.
    out = std::fopen("/dev/null", "w");
    if (out == nullptr) {
      std::fprintf(stderr, "pulsecap: cannot open /dev/null: %s\n", std::strerror(errno));
      return kExitWriteFailed;
    }
  } else if (toFile) {
    // Opening with "w" empties an existing file at once, which is why the GPIO setup has to
    // succeed first.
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

  // Null when there are no edge events to read: the header then says "poll" and the second loop
  // runs.
  board::EdgeSource* edges = board::edgeSource();
  pulsecap::Recorder r(out, how.formats);
  r.header(board::lineDescription(), edges ? "edge" : "poll");
  const bool status = toFile && isatty(2);
  const std::uint64_t limit = how.micros;
  // Frames are dated from when listening begins.
  std::unique_ptr<pulsecap::LiveDecoder> live;
  if (how.decode)
    live = std::make_unique<pulsecap::LiveDecoder>(how.json, how.verbose, wallNanos(), how.formats, stdout, stderr);
  std::vector<pulse::Span> heard;  // what the receivers' timer would measure, as it comes
  // Hands on what the timer has appended to heard, then empties it; spans left in it would be
  // decoded again on the next call.
  auto decode = [&] {
    for (const pulse::Span& s : heard) {
      if (s.level != board::LOW) continue;  // the receivers decode the LOWs
      const pulsecap::Pulse p{s.micros, s.end};
      r.timed(p);
      if (live) live->pulse(p);
    }
    heard.clear();
  };
  std::uint64_t lostEdges = 0;

  if (edges) {
    edges->listenFromNow();
    const std::uint64_t start = edges->now();
    // The level that the first span opens with, taken after listenFromNow() so that it goes with
    // the start time. Times in this branch are in ns, in the polling branch in us.
    int level = edges->cursor.level;
    std::uint64_t since = start, shown = start;
    bool lost = false;  // edges were lost in the span under way
    pulsecap::EdgePulses timer(level, start);
    board::Edge e;
    while (!stopRequested && !r.failed()) {
      // Waits a quarter of a second at most, so that on a silent line the stop flag, the time
      // limit and the status line still get their turn.
      std::uint64_t deadline = edges->now() + 250000000u;
      // The limit is in us and the edge clock in ns. With -t 0.1 the limit is 100000, and the last
      // wait ends 100000000 ns after the start.
      if (limit && deadline > start + limit * 1000) deadline = start + limit * 1000;
      const bool got = edges->next(deadline, e);
      if (got) {
        timer.edge(e, heard);
      } else {
        // Without an edge the timer is still told the time, so that it can notice a line that has
        // gone quiet.
        timer.tick(edges->now(), heard);
      }
      decode();
      if (got) {
        // Lost events, or an edge that leaves the level as it was: what
        // happened in between was never timed.
        if (const std::uint32_t n = board::lostEdges(e, level)) {
          // Stays set until the span under way is written, since the loss spoils that whole span
          // and not just the moment it was noticed.
          lost = true;
          lostEdges += n;
        }
        // An edge to the level already held ends no span: since stays, and the time goes on adding
        // to the same line.
        if (e.level != level) {
          // The 500 rounds to the nearest us: 1499600 ns becomes 1500, where plain division would
          // give 1499. The mark is cleared below, once the span that carries it is written.
          r.span(level, (e.nanos - since + 500) / 1000, lost);
          since = e.nanos;
          level = e.level;
          lost = false;
        }
      }
      const std::uint64_t now = edges->now();
      // Checked on each pass and not only after a wait that ran out, because on a busy line next()
      // may keep returning edges before its deadline.
      if (limit && now >= start + limit * 1000) break;
      if (status && now - shown >= 250000000u) {
        showStatus(r, (now - start) / 1e9, false);
        shown = now;
      }
    }
    // The loop can wake a little after the limit; the recording still ends on it.
    const std::uint64_t end = limit ? std::min(edges->now(), start + limit * 1000) : edges->now();
    // The last span has no edge to close it, so it is closed by the end time. The comparison also
    // keeps the unsigned subtraction from wrapping when the last edge is later than the end.
    if (end > since) r.span(level, (end - since + 500) / 1000, lost);
    r.finish();
    if (status) showStatus(r, (end - start) / 1e9, true);
  } else {
    // From here on times are in us, the limit included, so nothing is scaled as in the edge
    // branch.
    const std::uint64_t start = board::micros();
    int level = board::digitalRead(pin);
    std::uint64_t since = start, now = start, shown = start;
    pulsecap::PolledPulses timer(level, start);
    for (unsigned long polls = 0; !stopRequested; ++polls) {
      const int l = board::digitalRead(pin);
      if (!lostLine.empty()) break;  // the level read is no reading
      now = board::micros();
      // The timer gets each poll, whether or not the level changed, and sets its own pulse
      // lengths. The recorder below is told of changes only.
      timer.poll(l, now, heard);
      if (!heard.empty()) decode();
      if (l != level) {
        r.span(level, now - since);
        since = now;
        level = l;
      }
      // True on polls 0, 1024, 2048 and so on, which keeps these checks from slowing down the
      // sampling between them. The limit can therefore be passed by up to 1023 polls; the stop
      // flag is tested on each one.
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
      // Moves the end back only, never forward, and not before the last level change, where now -
      // since would wrap.
      if (end >= since && end < now) now = end;
    }
    // The last span, closed by the time and not by a change of level. After a lost line, now is
    // still the time of the last good poll, because the loop left before updating it.
    r.span(level, now - since);
    r.finish();
    if (status) showStatus(r, (now - start) / 1e6, true);
  }
  // Edges and marked lines are counted apart, since several edges lost within one span mark a
  // single line.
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
    // The result is ignored, as nothing written there was meant to be kept.
    std::fclose(out);  // nowhere
  } else if (out == stdout && r.failed()) {
    // The recorder kept the error number of the write that failed, so the reason can be told here.
    // An error that shows only at closing is left to the next branch.
    std::fprintf(stderr, "pulsecap: cannot write the recording to standard output: %s\n", writeReason(r).c_str());
    std::fclose(stdout);
    written = false;
  } else if (out == stdout) {
    written = cli::closeStandardOutput("pulsecap", "the recording");
  } else {
    // Closing flushes what is still buffered, so a full disk may show only now. When a write
    // failed earlier, the recorder's reason is told instead of this one.
    const bool closed = std::fclose(out) == 0;
    if (r.failed() || !closed) {
      std::fprintf(stderr, "pulsecap: cannot write the recording to '%s': %s\n", file.c_str(),
                   r.failed() ? writeReason(r).c_str() : std::strerror(errno));
      written = false;
    }
  }
  // With decoding on, out is never standard output: without -o it is /dev/null, and main() refuses
  // "-o -". The stream has therefore not been closed above.
  if (live) {
    // Standard output carries the frame lines: a failed one is reported as
    // a recording's would be.
    const bool linesWritten = !live->failed() && cli::closeStandardOutput("pulsecap", "the frames");
    // Either failure is enough for a failing status: the recording's, if there is one, or that of
    // the frame lines.
    written = written && linesWritten;
  }
  if (!lostLine.empty()) {
    std::fprintf(stderr, "pulsecap: %s\n", lostLine.c_str());
    return kExitSetupFailed;
  }
  return written ? cli::kExitOk : kExitWriteFailed;
}

// --- Analysis ----------------------------------------------------------

// The recording's lines on their way to the replayed line: their HIGH
// widths and lost marks counted as they pass.
class TalliedLines : public recording::PulseReader {
 public:
  explicit TalliedLines(recording::PulseReader& in) : in_(in) {}
  bool next(recording::PulsePair& p) override {
    // False stands for the end and for an error alike. The inner reader's error is copied, so that
    // whoever reads through this object can ask it which of the two it was.
    if (!in_.next(p)) {
      error_ = in_.error();
      return false;
    }
    // A line with no HIGH time has no width to count.
    if (p.mark > 0) highs.add(p.mark);
    // Adds one for each marked line, whatever value the mark has.
    lostLines += p.lost != 0;
    return true;
  }
  pulsecap::Histogram highs;
  unsigned long lostLines = 0;

 private:
  // Not owned: the reader must outlive this object, as it does in analyze().
  recording::PulseReader& in_;
};

std::string scaleText(int hundredths) {
  char text[16];
  // Scales are kept as whole hundredths, which compare exactly, and become decimals only here: 95
  // gives "0.95".
  std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
  return text;
}

std::string plural(unsigned long n, const char* one, const char* many) {
  // Only 1 takes the singular, so none reads "0 frames".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The scale to suggest for one protocol: among the scales whose frames are
// believable from every start, those that decode the most frames; of them
// the middle of the longest run, the one furthest from either edge. 0: none.
int bestScale(const pulsecap::ScaleSearch& search) {
  // The first pass finds the highest frame count among the believable scales, the second the
  // longest run of neighbouring scales that reach it.
  unsigned long most = 0;
  for (const pulsecap::ScaleResult& r : search.results())
    if (r.believable()) most = std::max(most, r.naturalFrames);
  if (most == 0) return 0;
  int bestFrom = 0, bestLength = 0, from = 0, length = 0;
  for (const pulsecap::ScaleResult& r : search.results()) {
    if (r.believable() && r.naturalFrames == most) {
      if (length++ == 0) from = r.hundredths;
      // Strictly longer, so that of two runs of equal length the first is kept.
      if (length > bestLength) {
        bestLength = length;
        bestFrom = from;
      }
    } else {
      // A scale that decodes fewer frames, or is not believable, breaks the run.
      length = 0;
    }
  }
  // A run from 93 of length 5 gives 93 + 2 = 95; with an even length of 4 it is the lower middle,
  // 94. This takes the results to be one hundredth apart in rising order.
  return bestFrom + (bestLength - 1) / 2;
}

// Whether two scales' frames share pulses: any sampled frame of one that
// overlaps one of the other in time.
bool overlap(const pulsecap::ScaleResult& a, const pulsecap::ScaleResult& b) {
  // Both ends belong to a frame, so 100–500 and 500–900 overlap. Only the sampled frames are
  // compared: false says that no two of those met.
  for (const pulsecap::FoundFrame& x : a.sample)
    for (const pulsecap::FoundFrame& y : b.sample)
      if (x.lockEnd <= y.end && y.lockEnd <= x.end) return true;
  return false;
}

std::string valuesText(const protocols::Protocol& protocol, const pulsecap::ScaleResult& r, const char* indent) {
  std::string text;
  for (std::uint64_t bits : r.naturalValues) text += std::string(indent) + protocol.values(bits) + "\n";
  // The count can be larger than the list of values kept: 12 frames with 10 values end in "... and
  // 2 more".
  if (r.naturalFrames > r.naturalValues.size())
    text += std::string(indent) + "... and " + std::to_string(r.naturalFrames - r.naturalValues.size()) + " more\n";
  return text;
}

// Warns when the unscaled windows decode frames that are not believable, then suggests a scale if
// one does better, naming a rival protocol where the same pulses fit it too. Each search in the
// list must be finished, as their results are compared; the list may hold this search itself,
// which is skipped by address.
void printSuggestion(const pulsecap::ScaleSearch& search,
                     const std::vector<std::unique_ptr<pulsecap::ScaleSearch>>& all) {
  const protocols::Protocol& protocol = search.protocol();
  // 100 hundredths is PULSE_SCALE 1.00, the windows as they stand.
  const pulsecap::ScaleResult& one = search.at(100);
  if (one.naturalFrames > 0 && !one.believable())
    std::printf("  Beware: %s decode here only cut from a longer train of pulses that the windows take\n"
                "  (the next pulse fits a data window), which is not how a %s sends its frames: likely\n"
                "  another transmitter's frames read at the wrong scale. A receiver would hand them on as\n"
                "  readings (%s, for one).\n",
                plural(one.cut, "frame", "frames").c_str(), protocol.name,
                protocol.values(one.cutExample).c_str());
  const int best = bestScale(search);
  if (best == 0) return;
  const pulsecap::ScaleResult& chosen = search.at(best);
  // Silent when the unscaled windows already do as well. A suggestion therefore means more frames
  // than at 1.00, or that those at 1.00 were not believable.
  if (one.believable() && one.naturalFrames >= chosen.naturalFrames) return;

  // Another protocol that explains the same pulses as well or better.
  const pulsecap::ScaleSearch* rival = nullptr;
  int rivalScale = 0;
  // Compared by pulses explained and not by frames, which differ in length between protocols. The
  // one added is the lock pulse: 3 frames of 36 data pulses explain 3 * 37 = 111.
  const unsigned long explained = chosen.framed * static_cast<unsigned long>(protocol.format.dataPulses + 1);
  for (const auto& other : all) {
    if (other.get() == &search) continue;
    for (const pulsecap::ScaleResult& r : other->results()) {
      // A rival has to be believable and to share pulses with the chosen frames; another
      // transmitter heard at a different time is no competing explanation.
      if (!r.believable() || !overlap(chosen, r)) continue;
      const unsigned long theirs = r.framed * static_cast<unsigned long>(other->protocol().format.dataPulses + 1);
      // A rival must explain at least as many pulses. Among those that do, the one with the most
      // frames wins, and the first found on a tie. rivalScale is read only once rival is set.
      if (theirs >= explained && (rival == nullptr || r.naturalFrames > rival->at(rivalScale).naturalFrames)) {
        rival = other.get();
        rivalScale = r.hundredths;
      }
    }
  }

  // A scale below 1.00 shrinks the windows to fit pulses that are too short, which is a fast
  // clock. It is never 1.00 itself here, as that case returned above.
  std::printf("  The pulses sit off the windows: the transmitter's clock runs %s.\n", best < 100 ? "fast" : "slow");
  const char* names[3] = {"lock", "short", "long"};
  // Kept in the same order as the names and as the counts and sums of the result, since one index
  // reads all four. These are the unscaled windows.
  const pulse::PulseWindow windows[3] = {protocol.format.lock, protocol.format.shortPulse, protocol.format.longPulse};
  for (int c = 0; c < 3; ++c) {
    // A kind of pulse that was not measured has no mean, and dividing by its count would be
    // dividing by zero.
    if (chosen.counts[c] == 0) continue;
    const unsigned m = static_cast<unsigned>(chosen.sums[c] / chosen.counts[c] + 0.5);
    const pulse::PulseWindow w = windows[c];
    // Says where the mean lies against the unscaled window, to show how far off the transmitter
    // is: 480 against 501–1499 gives "21 below the short window 501–1499".
    std::string where = w.contains(m) ? std::string("inside the ") + names[c] + " window " + pulsecap::windowText(w)
                                      : std::to_string(m < w.min ? w.min - m : m - w.max) +
                                            (m < w.min ? " below" : " above") + " the " + names[c] + " window " +
                                            pulsecap::windowText(w);
    std::printf("  %s %s pulses: mean %u us, %s\n", protocol.name, names[c], m, where.c_str());
  }
  if (rival != nullptr) {
    const pulsecap::ScaleResult& r = rival->at(rivalScale);
    std::printf("  But the same pulses decode as well as %s frames at PULSE_SCALE=%s, %s:\n%s"
                "  One recording cannot tell which transmitter sent them: try each scale with its own\n"
                "  receiver, and keep the one whose readings are real. As %s frames,\n",
                rival->protocol().name, scaleText(rivalScale).c_str(),
                plural(r.naturalFrames, "frame", "frames").c_str(),
                valuesText(rival->protocol(), r, "    ").c_str(), protocol.name);
    std::printf("    PULSE_SCALE=%s\n  decodes %s:\n%s", scaleText(best).c_str(),
                plural(chosen.naturalFrames, "frame", "frames").c_str(), valuesText(protocol, chosen, "    ").c_str());
    return;
  }
  std::printf("  Try:\n    PULSE_SCALE=%s\n  which decodes %s:\n%s", scaleText(best).c_str(),
              plural(chosen.naturalFrames, "frame", "frames").c_str(), valuesText(protocol, chosen, "    ").c_str());
}

// Reads the recording once, feeding each pulse to the histogram, the window counts, the trackers
// and the scale searches together, so a pipe will do as input. The report starts only after the
// whole recording was read without an error; a bad one leaves no half report on standard output.
int analyze(const std::string& file, const std::string& svgFile) {
  const char* signal = std::getenv("GPIO_REPLAY_SIGNAL");
  recording::RecordingFile recording;
  if (!recording.open(file, signal ? signal : "")) {
    std::fprintf(stderr, "pulsecap: %s\n", recording.error().c_str());
    return kExitUsage;
  }
  // The pulses as a replay's pulse timer measures them, lost lines played
  // as a replay plays them.
  TalliedLines lines(recording);
  // The readers form a chain: asking replayed for a pulse draws lines through the tally. Its HIGH
  // widths and lost marks are thus complete only when the loop below has ended.
  board::ReplayLine line(lines, true);
  pulsecap::ReplayedPulses replayed(line);

  const std::vector<pulsecap::MarkedWindow> windows = pulsecap::protocolWindows();
  pulsecap::Histogram lows;
  pulsecap::WindowTally tally(windows);
  unsigned long timeouts = 0;
  const std::vector<protocols::Protocol>& list = protocols::protocols();
  std::vector<pulsecap::AttemptTracker> trackers;
  std::vector<std::vector<pulsecap::Attempt>> shown(list.size());
  std::vector<unsigned long> decoded(list.size(), 0), failed(list.size(), 0);
  std::vector<std::unique_ptr<pulsecap::ScaleSearch>> searches;
  for (const protocols::Protocol& p : list) {
    // Uses the protocol's own windows, whatever PULSE_SCALE says, while main() scales those it
    // listens with. Other scales are tried by the searches.
    trackers.emplace_back(p.format);
    searches.push_back(std::make_unique<pulsecap::ScaleSearch>(p));
  }
  // Attempts listed for each protocol. The totals go on counting past it: 63 attempts print 50 and
  // then "... and 13 more attempts".
  constexpr std::size_t kShown = 50;
  auto keep = [&](std::size_t k, const pulsecap::Attempt& a) {
    (a.decoded ? decoded : failed)[k] += 1;
    if (shown[k].size() < kShown) shown[k].push_back(a);
  };
  pulsecap::Pulse p{};
  unsigned long pulses = 0;
  while (replayed.next(p)) {
    ++pulses;
    // A length of 0 is a timeout and not a width, so it stays out of the histogram and the window
    // counts. The trackers and searches still get it, as it ends a frame under way.
    if (p.length == 0) {
      ++timeouts;
    } else {
      lows.add(p.length);
      tally.add(p.length);
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
      pulsecap::Attempt a;
      if (trackers[k].feed(p, a)) keep(k, a);
      searches[k]->feed(p);
    }
  }
  // The loop ends the same way at the end of the recording and at an unreadable line; only the
  // error text tells them apart.
  if (!line.error().empty()) {
    std::fprintf(stderr, "pulsecap: %s\n", line.error().c_str());
    return kExitUsage;
  }
  for (std::size_t k = 0; k < list.size(); ++k) {
    pulsecap::Attempt a;
    // Only now is it known that no pulse follows, so a frame still open becomes a failed attempt.
    if (trackers[k].finish(a)) keep(k, a);
    searches[k]->finish();
  }

  std::printf("%s: %s as a replay's pulse timer measures them (polling, a replay's default timing)\n",
              file.c_str(), plural(pulses - timeouts, "LOW pulse", "LOW pulses").c_str());
  std::printf("  %s (a second without a whole LOW pulse), not in the widths below\n",
              plural(timeouts, "timeout", "timeouts").c_str());
  if (lines.lostLines > 0)
    std::printf("  %s marked lost (\";lost\": edge timing lost edges there): their pulses fail, as they did live\n",
                plural(lines.lostLines, "line", "lines").c_str());
  std::printf("\nLOW widths, us:\n%s\n", pulsecap::histogramText(lows, windows).c_str());
  std::printf("In each window:\n%s\n", pulsecap::windowCounts(tally).c_str());
  std::printf("HIGH widths, us:\n%s\n", pulsecap::histogramText(lines.highs, {}).c_str());

  // Runs after all the searches have finished, because the suggestion for one protocol looks at
  // the results of the others.
  for (std::size_t k = 0; k < list.size(); ++k) {
    const protocols::Protocol& protocol = list[k];
    std::printf("%s (lock %s, short %s, long %s): %s decoded, %s failed\n", protocol.name,
                pulsecap::windowText(protocol.format.lock).c_str(),
                pulsecap::windowText(protocol.format.shortPulse).c_str(),
                pulsecap::windowText(protocol.format.longPulse).c_str(),
                plural(decoded[k], "frame", "frames").c_str(), plural(failed[k], "attempt", "attempts").c_str());
    for (const pulsecap::Attempt& a : shown[k])
      std::printf("  at %.6f s: %s\n", a.at / 1e6,
                  a.decoded ? ("decoded: " + protocol.values(a.bits)).c_str() : a.why.c_str());
    if (decoded[k] + failed[k] > shown[k].size())
      std::printf("  ... and %lu more attempts\n", decoded[k] + failed[k] - shown[k].size());
    printSuggestion(*searches[k], searches);
    std::printf("\n");
  }

  if (!svgFile.empty()) {
    std::FILE* svg = std::fopen(svgFile.c_str(), "w");
    const std::string text = pulsecap::histogramSvg(lows, lines.highs, windows);
    // Tested in this order so that a file that did not open is never written to. Closing counts as
    // part of writing, because that is when the buffered text goes out.
    if (svg == nullptr || std::fputs(text.c_str(), svg) < 0 || std::fclose(svg) != 0) {
      std::fprintf(stderr, "pulsecap: cannot write '%s': %s\n", svgFile.c_str(), std::strerror(errno));
      return kExitWriteFailed;
    }
  }
  return cli::closeStandardOutput("pulsecap") ? 0 : kExitWriteFailed;
}

}  // namespace

// Parses all the arguments first, then checks how they go together, and only then reads or
// records. A usage error is thus found before a file is opened or the GPIO touched.
int main(int argc, char** argv) {
  cli::guardStandardStreams();
  std::string analyzeFile, svgFile, outFile, pinText;
  double seconds = 0;
  bool analyzing = false, decoding = false, json = false, verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves the loop's own index on, so that the value is not parsed again as an argument. The
    // next word is taken whatever it looks like, which lets "-o -" through.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError("option " + arg + " needs a value");
      return argv[++i];
    };
    // Acts as soon as it is met, like --help below: arguments after it are not looked at.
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
      // Refused because an empty name later means that no picture was asked for; the same holds
      // for -o.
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
      // The end pointer shows up trailing text such as "5s". The range test below is a negated
      // "inside", so that "nan", for which both comparisons are false, is refused as well.
      seconds = std::strtod(text.c_str(), &end);
      // Whole microseconds are what the recording counts in; past a
      // thousand years is no limit a run can reach.
      if (text.empty() || *end != '\0' || !(seconds >= 1e-6 && seconds <= kMaxSeconds))
        usageError("-t: '" + text + "' is not a number of seconds from 0.000001 to " +
                   std::to_string(static_cast<long long>(kMaxSeconds)));
    } else if (arg.size() > 1 && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else if (pinText.empty()) {
      // A lone "-" arrives here too, being too short for an option, and is left to
      // pinFromArgument() to judge.
      pinText = arg;
    } else {
      usageError("one PIN only");
    }
  }
  // An accepted -t is at least 0.000001, so seconds above 0 means that the option was given.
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
  // Rounded and not cut, so that the smallest value accepted becomes 1 us even if the product
  // falls just short of 1. A 0 would mean no limit at all.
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
    // Done for each protocol before recording starts, so a scale that cannot be used ends the run
    // with the output file untouched.
    if (!pulse::scaledByEnvironment(p.format, scaled, error)) {
      std::fprintf(stderr, "pulsecap: %s\n", error.c_str());
      return kExitUsage;
    }
    how.formats.push_back(scaled);
  }
  // The pin is worked out before record() is entered, and so before any GPIO setup.
  return record(cli::pinFromArgument(pinText.c_str(), "pulsecap", stderr), how);
}
