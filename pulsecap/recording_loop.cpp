#include "pulsecap/recording_loop.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/diagnostic.h"
#include "cli/ending_signals.h"
#include "cli/exit_status.h"
#include "cli/setup_failure.h"
#include "cli/standard_output.h"
#include "gpio/board.h"
#include "protocols/protocol_list.h"
#include "pulsecap/background_output.h"
#include "pulsecap/frame_analysis.h"
#include "pulsecap/live_decoder.h"
#include "pulsecap/poll_gaps.h"
#include "pulsecap/realtime_class.h"
#include "pulsecap/receiver_pulses.h"
#include "pulsecap/recorder.h"
#include "recording/write_lock.h"

namespace pulsecap {
namespace {

constexpr int kExitWriteFailed = cli::kExitWriteFailed;
constexpr int kExitSetupFailed = cli::kExitGpioFailed;
// What a recording by polling may hold unwritten while its reader stalls:
// seconds of the busiest line.
constexpr std::size_t kBackgroundBytes = 1 << 20;
// And the frame lines: thousands of them.
constexpr std::size_t kLineBytes = 256 << 10;

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t stopSignal = 0;  // the signal that ended the recording
void requestStop(int sig) {
  if (stopSignal == 0) stopSignal = sig;
  stopRequested = 1;
}


// "SIGTERM", "SIGUSR1", "SIGRTMIN+3", ...
std::string signalName(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX)
    return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(sig);
}
void replayEnded() { stopRequested = 1; }

// A lost line ends the recording as a signal does; what was received is
// written before pulsecap says so and exits.
std::string lostLine;
void lineLost(const std::string& why) {
  lostLine = why;
  stopRequested = 1;
}

bool statusShown = false;  // a status line stands on the terminal, unended

void showStatus(const pulsecap::Recorder& r, double seconds, bool last) {
  statusShown = !last;
  char head[160];
  std::snprintf(head, sizeof head, "recording %.1f s  %llu pulses  %.0f/s  frames: ", seconds,
                static_cast<unsigned long long>(r.pulses()), seconds > 0 ? r.pulses() / seconds : 0.0);
  auto frames = [&](bool all) {
    std::string text;
    for (std::size_t k = 0; k < protocols::protocols().size(); ++k)
      if (all || r.frames(k) > 0)
        text += (text.empty() ? "" : ", ") + std::string(protocols::protocols()[k].name) + " " +
                std::to_string(r.frames(k));
    return text;
  };
  std::string line = head + frames(true);
  // One row of the terminal, whatever its width: a line that wraps would
  // be drawn again below itself at each update. Protocols without a frame
  // go first, then the end of the line, cut with "…". The last column
  // stays free (some terminals wrap on it), and the rest of the row is
  // blanked, over what a longer line left there.
  winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    const std::size_t columns = size.ws_col - 1u;
    if (line.size() > columns) line = head + frames(false);
    if (line.size() > columns) line = line.substr(0, columns - 1) + "\u2026";
    else line += std::string(columns - line.size(), ' ');
  } else {
    line += "   ";
  }
  std::fprintf(stderr, "\r%s%s", line.c_str(), last ? "\n" : "");
}

std::int64_t wallNanos() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The system's reason a write failed, for a recording that stopped on it.
std::string writeReason(const pulsecap::Recorder& r) {
  return r.error() != 0 ? std::strerror(r.error()) : "write error";
}

// Polling on the virtual clock, how many of `count` steady polls, the first
// numbered `polls` and made at the clock's `from`, can be made at once: up
// to the next one that makes the loop's checks (every 1024th) where those
// could stop the loop or show the status, so that it stops where polling
// one by one would. `eachCheck` when any check could (the recording has
// failed, or the status line shows); else only one past the time limit.
std::uint64_t steadyPollRun(std::uint64_t polls, std::uint64_t from, std::uint64_t count, std::uint64_t start,
                            std::uint64_t limit, bool eachCheck) {
  std::uint64_t first = polls;  // no check before this one could stop the loop
  if (!eachCheck) {
    if (limit == 0) return count;
    if (start + limit > from) first += start + limit - from;
  }
  const std::uint64_t check = (first + 1023u) / 1024u * 1024u;
  return std::min(count, check - polls);
}

// Locks a regular file being recorded into (`fd`, told as `what`) against
// a second recording into it, -o or standard output alike
// (recording/write_lock.h). Returns 0, or the exit status of a refusal, told.
int lockRecording(int fd, const std::string& what) {
  const recording::WriteLock lock = recording::lockForWriting(fd);
  if (!lock.refused) return cli::kExitOk;
  cli::diagnostic("pulsecap", "%s", recording::lockRefusal(what, lock).c_str());
  return cli::kExitUsage;
}

// Opens the -o file for writing, locked against a second recording into
// it: emptied only once the lock is held, so that a second pulsecap leaves
// the first one's recording as it is. Returns the exit status of a failure,
// or 0 with `out` open.
int openLocked(const std::string& file, std::FILE*& out) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    cli::diagnostic("pulsecap", "cannot write '%s': %s", file.c_str(), std::strerror(errno));
    return kExitWriteFailed;
  }
  const int locked = lockRecording(fd, "'" + file + "'");
  if (locked != cli::kExitOk) {
    ::close(fd);
    return locked;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    cli::diagnostic("pulsecap", "cannot write '%s': %s", file.c_str(), std::strerror(errno));
    ::close(fd);
    return kExitWriteFailed;
  }
  out = ::fdopen(fd, "w");
  if (out == nullptr) {
    cli::diagnostic("pulsecap", "cannot write '%s': %s", file.c_str(), std::strerror(errno));
    ::close(fd);
    return kExitWriteFailed;
  }
  return cli::kExitOk;
}

}  // namespace

int record(int pin, const Listening& how) {
  const std::string& file = how.file;
  // The GPIO first: a start that fails leaves any file named by -o as it
  // was.
  if (board::wiringPiSetup() == -1 || board::pinMode(pin, board::INPUT) == -1)
    return cli::setupFailed("pulsecap", board::setupError() == board::SetupError::BadSetting,
                            board::setupErrorMessage());
  // Decoding without -o records nothing: the recorder writes to nowhere.
  const bool recording = !how.decode || !file.empty();
  const bool toFile = recording && !file.empty() && file != "-";
  std::FILE* out = stdout;
  if (!recording) {
    out = std::fopen("/dev/null", "w");
    if (out == nullptr) {
      cli::diagnostic("pulsecap", "cannot open /dev/null: %s", std::strerror(errno));
      return kExitWriteFailed;
    }
  } else if (toFile) {
    const int status = openLocked(file, out);
    if (status != cli::kExitOk) return status;
  } else {
    // Standard output onto a file (>> FILE): locked as -o's file is.
    const int status = lockRecording(STDOUT_FILENO, "the file on standard output");
    if (status != cli::kExitOk) return status;
  }
  board::onReplayEnd(replayEnded);
  board::onLineLost(lineLost);
  struct sigaction stop {};
  stop.sa_handler = requestStop;  // no SA_RESTART: a wait ends at once
  // Every signal whose default ends the process stops the recording as
  // SIGTERM does: what was received is written whole, and the signal told.
  // SIGHUP is a closed terminal or ssh session. A signal the caller
  // ignored (nohup, a service manager) stays ignored: the recording goes on.
  // SIGKILL is caught by nothing; the faults (SIGSEGV, SIGBUS, ...) are the
  // program's own and end it as they would.
  for (const int sig : cli::endingSignals()) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &stop, nullptr);
  }
  // A reader that goes away, or a file size limit, is a write that fails:
  // told ("File too large"), and status 1.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  board::EdgeSource* edges = board::edgeSource();
  pulsecap::Recorder r(out, how.formats);
  if (!recording) r.discard();
  // The recording is written on a thread of its own. Polling, a write that
  // blocks would stop the polls: what finds no room is dropped and marked.
  // Edge timing waits for room, as a write would, and the kernel's buffer
  // keeps the edges meanwhile (what overflows it is marked). On the virtual
  // clock no time passes while the output is waited for: a reader that
  // stalls costs nothing, so nothing is dropped. Either way a stop while
  // the reader stalls drops what is held, and counts it.
  const bool waitForOutput = edges != nullptr || board::onVirtualClock();
  // The writing threads: where none can be made (a thread limit, a stack
  // limit as large as the memory), nothing could be written; said, status 1.
  auto writer = [](std::FILE* to, std::size_t bytes, const char* what) -> std::unique_ptr<BackgroundOutput> {
    try {
      return std::make_unique<BackgroundOutput>(to, bytes);
    } catch (const std::system_error& e) {
      cli::diagnostic("pulsecap", "cannot start the thread that writes %s: %s", what, e.code().message().c_str());
      return nullptr;
    }
  };
  auto background = writer(out, kBackgroundBytes, recording ? "the recording" : "the frame lines");
  if (!background) return kExitWriteFailed;
  if (waitForOutput) background->waitForRoom();
  background->stopWhen(&stopSignal, &stopSignal);
  r.writeThrough(*background);
  r.header(board::lineDescription(), edges ? "edge" : "poll");
  const bool status = toFile && isatty(2);
  const std::uint64_t limit = how.micros;
  // Frames are dated from when listening begins.
  std::unique_ptr<pulsecap::LiveDecoder> live;
  if (how.decode) {
    live = std::make_unique<pulsecap::LiveDecoder>(how.json, how.verbose, wallNanos(), how.formats, stdout, stderr);
    // Frame lines to the terminal the status line is on (or -v's lines on
    // standard error): the status line is cleared before each, and drawn
    // again at its next update.
    if (status && (isatty(1) || how.verbose))
      live->beforeEachLine([] {
        if (!statusShown) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        statusShown = false;
      });
  }
  std::vector<pulse::Span> heard;  // what the receivers' timer would measure, as it comes
  auto decode = [&] {
    for (const pulse::Span& s : heard) {
      if (s.level != board::LOW) {
        // The HIGH waited through: the decoders that read HIGHs take it.
        if (live) live->pulse(pulsecap::Pulse{s.micros, s.end, pulse::kHigh});
        continue;
      }
      const pulsecap::Pulse p{s.micros, s.end};
      if (status) r.timed(p);  // its frame counts show on the status line alone
      if (live) live->pulse(p);
    }
    heard.clear();
  };
  // Polling, the frame lines are written on a thread of their own too,
  // waited for on the virtual clock as the recording is. Edge timing writes
  // them as they come, in order with -v's lines and the status line.
  std::unique_ptr<BackgroundOutput> lineOutput;
  if (live && !edges) {
    lineOutput = writer(stdout, kLineBytes, "the frame lines");
    if (!lineOutput) return kExitWriteFailed;
    if (waitForOutput) lineOutput->waitForRoom();
    lineOutput->stopWhen(&stopSignal, &stopSignal);
    live->writeThrough(*lineOutput);
  }
  std::uint64_t lostEdges = 0;
  // Polls that came late: their count, the longest gap, and the limit.
  std::uint64_t pollGaps = 0, longestGap = 0;
  const std::uint64_t gapLimit = shortestWindow(how.formats);
  // Frame lines that can no longer be written end the listening at once,
  // as a recording that cannot be written does.
  auto linesFailed = [&] { return live && live->failed(); };

  // Listening to a board's line, in the class the receivers listen in: the
  // threads that write are started, and stay in theirs. A replay's timing
  // is no receiver's, and keeps the class it was started in.
  const char* replayed = std::getenv("GPIO_REPLAY");
  if (replayed == nullptr || *replayed == '\0') enterRealtimeClass();

  if (edges) {
    edges->listenFromNow();
    const std::uint64_t start = edges->now();
    // When -t's time is up, in ns on the edges' clock; a limit past what
    // the clock can count is none.
    const std::uint64_t endAt =
        limit && limit <= (UINT64_MAX - start) / 1000 ? start + limit * 1000 : UINT64_MAX;
    int level = edges->cursor.level;
    std::uint64_t since = start, shown = start;
    bool lost = false;  // edges were lost in the span under way
    pulsecap::EdgePulses timer(level, start);
    board::Edge e;
    while (!stopRequested && !r.failed() && !linesFailed()) {
      std::uint64_t deadline = edges->now() + 250000000u;
      if (deadline > endAt) deadline = endAt;
      const bool got = edges->next(deadline, e);
      if (got) {
        timer.edge(e, heard);
      } else {
        timer.tick(edges->now(), heard);
      }
      decode();
      if (got) {
        // Lost events, or an edge that leaves the level as it was: what
        // happened in between was never timed.
        if (const std::uint32_t n = board::lostEdges(e, level)) {
          lost = true;
          lostEdges += n;
        }
        if (e.level != level) {
          r.span(level, (e.nanos - since + 500) / 1000, lost);
          since = e.nanos;
          level = e.level;
          lost = false;
        }
      }
      const std::uint64_t now = edges->now();
      if (now >= endAt) break;
      if (status && now - shown >= 250000000u) {
        showStatus(r, (now - start) / 1e9, false);
        shown = now;
      }
    }
    const std::uint64_t end = std::min(edges->now(), endAt);
    if (end > since) r.span(level, (end - since + 500) / 1000, lost);
    r.finish();
    background->finish();
    if (lineOutput) lineOutput->finish();
    if (status) showStatus(r, (end - start) / 1e9, true);
  } else {
    const std::uint64_t start = board::micros();
    int level = board::digitalRead(pin);
    std::uint64_t since = start, now = start, shown = start;
    pulsecap::PolledPulses timer(level, start);
    // A poll that comes late may have missed pulses: the span it falls in
    // is marked lost, and the next one too when the level changed in it.
    PollGaps gaps(gapLimit, start);
    bool lostSpan = false;
    for (unsigned long polls = 0; !stopRequested; ++polls) {
      // A replay on the virtual clock: the polls that read the level the
      // line is at, to its next change, made at once (steadyPollRun).
      int steady = 0;
      std::uint64_t from = 0, count = 0;
      if (board::steadyPolls(steady, from, count) && steady == level) {
        const std::uint64_t n = steadyPollRun(polls, from, count, start, limit, r.failed() || status);
        if (n > 0) {
          timer.steady(level, from, from + n, heard);
          if (!heard.empty()) decode();
          board::skipPolls(n, n);
          now = from + n - 1;
          gaps.polledUpTo(now);
          polls += n - 1;
          continue;
        }
      }
      const int l = board::digitalRead(pin);
      if (!lostLine.empty()) break;  // the level read is no reading
      now = board::micros();
      const bool late = gaps.poll(now);
      timer.poll(l, now, heard);
      if (!heard.empty()) decode();
      if (l != level) {
        r.span(level, now - since, lostSpan || late);
        since = now;
        level = l;
        lostSpan = late;
      } else if (late) {
        lostSpan = true;
      }
      if ((polls & 1023u) == 0) {
        if (limit && now - start >= limit) break;
        if (r.failed() || linesFailed()) break;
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
    r.span(level, now - since, lostSpan);
    r.finish();
    background->finish();
    if (lineOutput) lineOutput->finish();
    if (status) showStatus(r, (now - start) / 1e6, true);
    pollGaps = gaps.gaps();
    longestGap = gaps.longest();
  }
  if (lostEdges > 0)
    cli::diagnostic("pulsecap",
                    "%llu edge%s lost (they came faster than they could be read); the recording "
                    "marks the %llu line%s that hold%s them (\";lost\"), and a replay fails those pulses as "
                    "the receivers did",
                    static_cast<unsigned long long>(lostEdges), lostEdges == 1 ? " was" : "s were",
                    static_cast<unsigned long long>(r.lostLines()), r.lostLines() == 1 ? "" : "s",
                    r.lostLines() == 1 ? "s" : "");
  if (pollGaps > 0 && recording && !r.failed())
    cli::diagnostic("pulsecap",
                    "%llu time%s the polls came more than %llu us apart (the shortest window: pulses may have "
                    "been missed; the longest gap %llu us); the recording marks the %llu line%s that hold%s them "
                    "(\";lost\"), and a replay fails those pulses",
                    static_cast<unsigned long long>(pollGaps), pollGaps == 1 ? "" : "s",
                    static_cast<unsigned long long>(gapLimit), static_cast<unsigned long long>(longestGap),
                    static_cast<unsigned long long>(r.lostLines()), r.lostLines() == 1 ? "" : "s",
                    r.lostLines() == 1 ? "s" : "");
  if (r.lostMicros() > 0)
    cli::diagnostic("pulsecap",
                    "the output could not keep up: %.3f s of the line were not written; the recording "
                    "marks that time lost (\";lost\")",
                    r.lostMicros() / 1e6);
  // On standard output a failed write leaves its error set, which the close
  // reports; a file is reported here.
  bool written = true;
  if (!recording) {
    std::fclose(out);  // nowhere
  } else if (out == stdout && r.failed()) {
    cli::diagnostic("pulsecap", "cannot write the recording to standard output: %s", writeReason(r).c_str());
    std::fclose(stdout);
    written = false;
  } else if (out == stdout) {
    written = cli::closeStandardOutput("pulsecap", "the recording");
  } else {
    const bool closed = std::fclose(out) == 0;
    if (r.failed() || !closed) {
      cli::diagnostic("pulsecap", "cannot write the recording to '%s': %s", file.c_str(),
                   r.failed() ? writeReason(r).c_str() : std::strerror(errno));
      written = false;
    }
  }
  // -v's near misses held back after the last one told: counted at the end.
  if (live && how.verbose && live->missesUnsaid() > 0)
    cli::diagnostic("pulsecap", "%lu more near miss%s not shown (at most %u a second)", live->missesUnsaid(),
                    live->missesUnsaid() == 1 ? "" : "es", kNearMissesPerSecond);
  if (live && live->unwritten() > 0)
    cli::diagnostic("pulsecap", "standard output could not keep up: %lu frame line%s not written",
                    live->unwritten(), live->unwritten() == 1 ? " was" : "s were");
  // Edge timing writes the frame lines as they come: a stop that
  // interrupted one its reader stalled is a stop, not a failed write. What
  // stdio still holds of it is dropped and counted, so that the close does
  // not wait on the reader.
  std::size_t linesAbandoned = 0;
  const bool linesInterrupted =
      live && !lineOutput && stopSignal != 0 && live->failed() && live->error() == EINTR;
  if (linesInterrupted) {
    linesAbandoned = __fpending(stdout);
    __fpurge(stdout);
    std::clearerr(stdout);
  }
  if (live) {
    // Standard output carries the frame lines: a failed one is reported as
    // a recording's would be.
    bool linesWritten = true;
    if (live->failed() && !linesInterrupted) {
      cli::diagnostic("pulsecap", "cannot write the frames to standard output: %s",
                      live->error() != 0 ? std::strerror(live->error()) : "write error");
      std::fclose(stdout);
      linesWritten = false;
    } else {
      linesWritten = cli::closeStandardOutput("pulsecap", "the frames");
    }
    written = written && linesWritten;
  }
  const std::size_t abandoned =
      (background ? background->abandoned() : 0) + (lineOutput ? lineOutput->abandoned() : 0) + linesAbandoned;
  if (stopSignal != 0 && board::replayFinished() && abandoned > 0)
    cli::diagnostic("pulsecap", "%s came after the replay had ended, while its reader stalled: %zu bytes were not written",
                    signalName(stopSignal).c_str(), abandoned);
  else if (stopSignal != 0 && abandoned > 0)
    cli::diagnostic("pulsecap", "%s ended the %s while its reader stalled: %zu bytes were not written",
                    signalName(stopSignal).c_str(), recording ? "recording" : "decoding", abandoned);
  else if (stopSignal != 0 && linesInterrupted)
    cli::diagnostic("pulsecap", "%s ended the %s while its reader stalled: the frame line under way was cut short",
                    signalName(stopSignal).c_str(), recording ? "recording" : "decoding");
  else if (stopSignal != 0)
    cli::diagnostic("pulsecap", "%s ended the %s", signalName(stopSignal).c_str(), recording ? "recording" : "decoding");
  if (!lostLine.empty()) {
    cli::diagnostic("pulsecap", "%s", lostLine.c_str());
    return kExitSetupFailed;
  }
  return written ? cli::kExitOk : kExitWriteFailed;
}

}  // namespace pulsecap
