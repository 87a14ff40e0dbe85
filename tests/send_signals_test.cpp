// Every signal pulsesend can be sent, at an edge of its choosing in the
// middle of a send: the line is LOW when the process ends or stops (the
// stand-in chip's last write is 0), and a recording is whole; after a stop,
// no frame is finished from its middle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "recording/recording_file.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

// The state letter of a process: 'T' when stopped.
char stateOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class SendSignals : public ReplayTest {
 protected:
  std::string chipLog = dir + "/chip.log";
  RunOptions onChip() const {
    RunOptions o = onStandInChip(chipLog);
    // No core file of the signals that leave one.
    o.wrapper = {"prlimit", "--core=0"};
    return o;
  }
  std::vector<std::string> chipWrites() const {
    std::vector<std::string> out;
    if (!fileExists(chipLog)) return out;
    for (const std::string& l : lines(readFile(chipLog)))
      if (l.rfind("set ", 0) == 0) out.push_back(l);
    return out;
  }
};

// EV1527 frames back to back for minutes.
const std::vector<std::string> kLong{PULSESEND_BIN, "--repeat", "2000", "0", "ev1527:10863601"};

// Signals whose default ends the process, but SIGKILL.
std::vector<int> endingSignals() {
  std::vector<int> s{SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
                     SIGSEGV, SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGSYS};
#ifdef SIGSTKFLT
  s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  s.push_back(SIGPWR);
#endif
  for (int r = SIGRTMIN; r <= SIGRTMAX; ++r) s.push_back(r);
  return s;
}

TEST_F(SendSignals, EverySignalThatEndsTheProcessLeavesTheLineLowFirst) {
  for (const int signal : endingSignals()) {
    SCOPED_TRACE(std::string(strsignal(signal)) + " (" + std::to_string(signal) + ")");
    std::remove(chipLog.c_str());
    // At an edge that differs from one signal to the next.
    const std::size_t edge = 2 + static_cast<std::size_t>(signal * 7) % 40;
    const RunResult r = run(kLong, onChip(), [&](int pid) {
      EXPECT_TRUE(waitFor([&] { return chipWrites().size() >= edge; }, 30));
      kill(pid, signal);
    });
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_LT(r.seconds, 45);
    const std::vector<std::string> writes = chipWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "set 0");
  }
}

TEST_F(SendSignals, SignalsIgnoredByDefaultOrByPulsesendLeaveTheSendGoingOn) {
  for (const int signal : {SIGPIPE, SIGXFSZ, SIGCHLD, SIGURG, SIGWINCH}) {
    SCOPED_TRACE(strsignal(signal));
    std::remove(chipLog.c_str());
    const RunResult r = run(kLong, onChip(), [&](int pid) {
      EXPECT_TRUE(waitFor([&] { return chipWrites().size() >= 5; }, 30));
      kill(pid, signal);
      EXPECT_FALSE(waitFor([&] { return !isAlive(pid); }, 0.3));
      kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(chipWrites().back(), "set 0");
  }
}

TEST_F(SendSignals, AStopDrivesTheLineLowThenStopsAndAfterSigcontTheSendGoesOn) {
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}) {
    SCOPED_TRACE(strsignal(signal));
    std::remove(chipLog.c_str());
    const RunResult r = run(kLong, onChip(), [&](int pid) {
      // Five times over, each at another edge.
      for (std::size_t time = 0, edge = 7; time < 5; ++time, edge = chipWrites().size() + 13 + 5 * time) {
        EXPECT_TRUE(waitFor([&] { return chipWrites().size() >= edge; }, 30));
        kill(pid, signal);
        EXPECT_TRUE(waitFor([&] { return stateOf(pid) == 'T'; }, 10));
        // Stopped, by the signal itself: LOW first, but for SIGSTOP, which
        // nothing catches.
        const std::vector<std::string> stopped = chipWrites();
        if (signal != SIGSTOP) {
          EXPECT_EQ(stopped.back(), "set 0") << time;
        }
        usleep(50000);
        EXPECT_EQ(chipWrites().size(), stopped.size());
        kill(pid, SIGCONT);
      }
      EXPECT_TRUE(waitFor([&] { return chipWrites().size() > 60; }, 10));
      kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(chipWrites().back(), "set 0");
  }
}

TEST_F(SendSignals, ARecordingIsWholeWhateverSignalEndsItAndNoFrameIsFinishedFromItsMiddle) {
  // Into a recording on the real clock: ended by a signal of each kind, or
  // stopped (asked for, and by SIGSTOP) then continued, then ended. What
  // was sent decodes to the code asked alone, and no pulses go out back to
  // back after a stop.
  const std::string path = dir + "/sent.ook";
  // EV1527 bursts 200 ms apart, so that the recording is written as they go.
  std::vector<std::string> args{PULSESEND_BIN, "--gap", "200", "0"};
  for (int i = 0; i < 300; ++i) args.push_back("ev1527:10863601");
  for (const int signal : {SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN, SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(signal));
    std::remove(path.c_str());
    RunOptions o;
    o.env = {{"GPIO_RECORD", path}, {"GPIO_RECORD_CLOCK", "real"}};
    o.wrapper = {"prlimit", "--core=0"};
    const bool stops = signal == SIGTSTP || signal == SIGSTOP;
    const RunResult r = run(args, o, [&](int pid) {
      // Once the recording holds a few frames.
      EXPECT_TRUE(waitFor([&] { return fileExists(path) && readFile(path).size() > 2000; }, 30));
      kill(pid, signal);
      if (!stops) return;
      EXPECT_TRUE(waitFor([&] { return stateOf(pid) == 'T'; }, 10));
      usleep(200000);
      kill(pid, SIGCONT);
      usleep(300000);
      kill(pid, SIGTERM);
    });
    EXPECT_EQ(r.status, 128 + (stops ? SIGTERM : signal)) << r.err;
    const std::string text = readFile(path);
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 5), ";end\n");
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(path, pulses, error)) << error;
    // Overdue edges sent back to back would be runs of pulses of nothing.
    std::size_t run = 0, longest = 0;
    for (const recording::PulsePair& p : pulses) {
      run = p.mark > 0 && p.mark < 100 && p.space < 100 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 3u);
    const std::vector<std::string> decoded = decodedJson(path);
    ASSERT_FALSE(decoded.empty());
    for (const std::string& j : decoded) EXPECT_NE(j.find("\"code\":10863601,"), std::string::npos) << j;
  }
}

// Standard error into a FIFO already full, whose reader reads nothing: the
// send goes on without its diagnostics, ends with its own status, and a
// stop signal ends it at once whatever line it was writing.
TEST_F(SendSignals, AStalledStandardErrorHoldsNeitherTheSendNorAStop) {
  const std::string fifo = dir + "/stderr.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(write(filler, "x", 1), -1);  // full
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int signal;  // 0: let it end
  };
  const std::vector<Case> cases = {
      {"a send that ends", {PULSESEND_BIN, "-v", "--repeat", "3", "0", "ev1527:10863601"}, 0},
      {"TERM while sending", {PULSESEND_BIN, "-v", "--repeat", "2000", "0", "ev1527:10863601"}, SIGTERM},
      {"INT while sending", {PULSESEND_BIN, "--repeat", "2000", "0", "ev1527:10863601"}, SIGINT},
      {"HUP while sending", {PULSESEND_BIN, "-v", "--repeat", "2000", "0", "ev1527:10863601"}, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(chipLog.c_str());
    // A send left to end goes into a recording on the virtual clock, where
    // no edge is late whatever the machine does: its status is its own.
    const std::string path = dir + "/sent.ook";
    RunOptions o = onChip();
    if (c.signal == 0) o.env = {{"GPIO_RECORD", path}};
    o.wrapper = {"sh", "-c", "exec \"$@\" 2>" + fifo, "sh"};
    o.timeoutSeconds = 30;
    const RunResult r = run(c.args, o, [&](int pid) {
      if (c.signal == 0) return;
      EXPECT_TRUE(waitFor([&] { return chipWrites().size() >= 20; }, 20));
      kill(pid, c.signal);
    });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.signal == 0 ? 0 : 128 + c.signal);
    if (c.signal == 0) {
      const std::vector<std::string> decoded = decodedJson(path);
      EXPECT_FALSE(decoded.empty());
      for (const std::string& j : decoded) EXPECT_NE(j.find("\"code\":10863601,"), std::string::npos) << j;
    } else {
      const std::vector<std::string> writes = chipWrites();
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.back(), "set 0");
    }
  }
  close(filler);
  close(reader);
}

// SIGCONT without a stop before it (kill -CONT, again and again) is no
// stop: no frame is cut or sent again for it, no LOW put in. On the real
// clock into a recording: a 25 ms LOW would be each restart's.
TEST_F(SendSignals, SigcontWithoutAStopChangesNothing) {
  std::vector<std::string> items;
  for (int code = 1; code <= 16; ++code) items.push_back("remote:" + std::to_string(code));
  const std::string many = generate("many.ook", items);
  const std::string path = dir + "/sent.ook";
  for (const bool recordingItem : {true, false}) {
    SCOPED_TRACE(recordingItem ? "a recording" : "frames");
    std::remove(path.c_str());
    RunOptions o;
    o.env = {{"GPIO_RECORD", path}, {"GPIO_RECORD_CLOCK", "real"}};
    std::vector<std::string> args{PULSESEND_BIN, "-v", "0"};
    if (recordingItem) {
      args.push_back(many);
    } else {
      args.insert(args.end(), items.begin(), items.end());
    }
    int sent = 0;
    const RunResult r = run(args, o, [&](int pid) {
      EXPECT_TRUE(waitFor([&] { return fileExists(path); }, 20));
      for (; sent < 300 && isAlive(pid); ++sent) {
        kill(pid, SIGCONT);
        usleep(2000);
      }
    });
    EXPECT_GT(sent, 50);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    // A SIGCONT that comes while an edge is already past its margin (the
    // sender kept from its CPU on a busy machine) is taken as the stop it
    // looks like; one without is nothing. So a few restarts may be said,
    // never one for each SIGCONT.
    unsigned restarts = 0;
    const std::size_t said = r.err.find(" sent again whole after the process was stopped");
    if (said != std::string::npos) {
      const std::size_t line = r.err.rfind("pulsesend: ", said);
      ASSERT_NE(line, std::string::npos) << r.err;
      ASSERT_EQ(std::sscanf(r.err.c_str() + line, "pulsesend: %u ", &restarts), 1) << r.err;
    }
    EXPECT_LE(restarts * 10, static_cast<unsigned>(sent)) << r.err;
    std::vector<recording::PulsePair> pulses;
    std::string error;
    ASSERT_TRUE(recording::readPulseFile(path, pulses, error)) << error;
    // A recording is never cut for lateness: a LOW that long in it is a
    // restart's. (Frames may be, on a busy machine, and say so otherwise.)
    if (recordingItem) {
      std::size_t longLows = 0;
      for (const recording::PulsePair& p : pulses) longLows += p.space >= 20000 ? 1 : 0;
      EXPECT_LE(longLows, restarts);
    }
  }
}

}  // namespace
