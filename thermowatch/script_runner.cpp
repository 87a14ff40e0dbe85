#include "thermowatch/script_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <climits>
#include <string>

#include "gpio/monotonic_clock.h"
#include "thermowatch/held_output.h"
#include "thermowatch/printable_text.h"
#include "thermowatch/report.h"
#include "thermowatch/service_notify.h"
#include "thermowatch/stop_signals.h"

extern char** environ;

namespace thermowatch {
namespace {

// The script's process group while it runs, for the signal handler.
volatile sig_atomic_t scriptGroup = 0;

void passOn(int sig) {
  passSignalToScript(sig);
  endScriptAtStop();
  sayPendingAtStop();
  sayStopSignal(sig);
  signal(sig, SIG_DFL);
  raise(sig);
}

// While the script runs, the signals that would end thermowatch are passed
// on to its group first. One that thermowatch ignores (nohup) stays ignored;
// one that thermowatch handles itself is passed on by its handler.
class PassSignalsOn {
 public:
  PassSignalsOn() {
    sigset_t stops;
    stopSignals(stops);
    for (int sig = 1; sig < NSIG; ++sig) {
      set_[sig] = false;
      if (sigismember(&stops, sig) != 1) continue;
      struct sigaction now {};
      sigaction(sig, nullptr, &old_[sig]);
      if (old_[sig].sa_handler != SIG_DFL) continue;
      now.sa_handler = passOn;
      now.sa_mask = stops;  // one stop at a time
      sigaction(sig, &now, nullptr);
      set_[sig] = true;
    }
  }
  ~PassSignalsOn() {
    for (int sig = 1; sig < NSIG; ++sig)
      if (set_[sig]) sigaction(sig, &old_[sig], nullptr);
    scriptGroup = 0;
  }

 private:
  struct sigaction old_[NSIG];
  bool set_[NSIG];
};

// Reaps, without waiting, every child of thermowatch's that has ended:
// php, and what php started and left when it ended (thermowatch is their
// reaper: becomeScriptsReaper()). True when `script` has ended, its wait
// status in `status` when it was reaped here (0 when it was reaped before).
// Async-signal-safe: the stop's handler calls it.
bool reapEnded(pid_t script, int& status) {
  status = 0;
  bool ended = false;
  for (;;) {
    int s = 0;
    const pid_t r = waitpid(-1, &s, WNOHANG);
    if (r > 0) {
      if (r == script) {
        status = s;
        ended = true;
      }
      continue;
    }
    if (r == -1 && errno == EINTR) continue;
    // No child at all: the script was reaped already.
    return ended || (r == -1 && errno == ECHILD);
  }
}

bool reaped(pid_t child, int& status) { return reapEnded(child, status); }

bool reaped(pid_t child) {
  int status;
  return reaped(child, status);
}

bool groupEmpty(pid_t group) { return kill(-group, 0) == -1 && errno == ESRCH; }

// After SIGKILL to the group: waits for the script, then for what is left
// of its group, reaped as it ends (a second at most: SIGKILL is sure, but
// a member reparented elsewhere is not thermowatch's to reap).
void reapGroup(pid_t group, bool scriptEnded) {
  int status = 0;
  if (!scriptEnded)
    while (waitpid(group, &status, 0) == -1 && errno == EINTR) {
    }
  for (int i = 0; i < 100 && !groupEmpty(group); ++i) {
    reaped(group, status);
    timespec nap{0, 10 * 1000000L};
    nanosleep(&nap, nullptr);
  }
  reaped(group, status);
}

void sleepMillis(std::uint64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

// A descriptor that becomes readable when `child` ends, or -1 where the
// kernel (before 5.3) or a sandbox has none. Called through syscall():
// glibc's own declaration is not usable from C++ in every version.
int openPidfd(pid_t child) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
  (void)child;
  return -1;
#endif
}

constexpr std::uint64_t kNoDeadline = UINT64_MAX;

// php's standard output and error are pipes of thermowatch's own, relayed
// here to thermowatch's as they come, in order with thermowatch's own lines.
// A reader of that output that goes away, or a full disk, is then
// thermowatch's failure alone (said as its own are): php's writes always
// succeed, and a script that prints before it stores still stores. While
// the output is slow but takes, php waits to write, as it would on a slow
// reader, thermowatch feeding the watchdog all the while; once it has
// stalled (held_output.h), what php writes is taken and dropped, counted,
// so that the script runs to its end and stores.
class OutputRelay {
 public:
  OutputRelay(int fd, std::FILE* to) : fd_(fd), to_(to) {}
  ~OutputRelay() {
    if (fd_ >= 0) close(fd_);
  }
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  // The descriptor to wait on for php's output, or -1 when there is none
  // to read now (no relay, php's end closed, the output without room).
  int readable() const { return fd_ >= 0 && !waiting() ? fd_ : -1; }
  // Whether php's output waits for room in thermowatch's.
  bool waiting() const { return fd_ >= 0 && scriptOutputRoom(to_) == ScriptOutput::Wait; }

  // Reads what php has written, without waiting, and passes it on (drops
  // it while the output stalls). True when it stopped for want of room
  // (more may be waiting).
  bool take() {
    while (fd_ >= 0) {
      const ScriptOutput room = scriptOutputRoom(to_);
      if (room == ScriptOutput::Wait) return true;
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        const auto size = static_cast<std::size_t>(n);
        if (room == ScriptOutput::Drop) {
          droppedScriptOutput(to_, size, static_cast<std::size_t>(std::count(chunk, chunk + size, '\n')));
        } else {
          std::fwrite(chunk, 1, size, to_);
          last_ = chunk[size - 1];
          if (to_ == stdout) flushOutput();
        }
        continue;
      }
      if (n == -1 && errno == EINTR) continue;
      if (n == 0 || errno != EAGAIN) {
        close(fd_);  // every writer has closed it
        fd_ = -1;
      }
      return false;
    }
    return false;
  }

  // After php has ended: what it wrote last, then the pipe is let go. A
  // child php left behind that still holds the pipe is not waited for.
  // A line of the script's standard error left unfinished is ended here,
  // so that thermowatch's own lines always begin on a line of their own.
  // Standard output, the interface, is passed on as the script wrote it.
  void finish() {
    while (take()) {
      keepAlive();  // lets out what is held
      sleepMillis(10);
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (to_ == stderr && last_ != '\n') std::fputc('\n', stderr);
    last_ = '\n';
  }

 private:
  int fd_;
  std::FILE* to_;
  char last_ = '\n';  // the last byte passed on
};

// Waits for `child` until `deadline` (monotonic us; kNoDeadline: for as long
// as it runs), relaying its output. True when it ended, with its wait status
// in `status`.
bool waitUntil(pid_t child, std::uint64_t deadline, int& status, OutputRelay& out, OutputRelay& err) {
  const int fd = openPidfd(child);
  for (;;) {
    // The script's own time limit is the script's matter: the receiver is
    // alive while it waits, with a limit or without one.
    keepAlive();
    out.take();
    err.take();
    if (reaped(child, status)) {
      if (fd >= 0) close(fd);
      return true;
    }
    const std::uint64_t now = board::monotonicMicros();
    if (now >= deadline) break;
    const std::uint64_t left = deadline == kNoDeadline ? UINT64_MAX : (deadline - now + 999) / 1000;
    std::uint64_t step = std::min(left, waitStepMillis());
    if (fd < 0) step = std::min<std::uint64_t>(step, 10);  // no pidfd (an old kernel, a sandbox)
    // php's output waiting for room in thermowatch's is tried again soon.
    if (out.waiting() || err.waiting()) step = std::min<std::uint64_t>(step, 10);
    // The pidfd becomes readable when the process ends; a relay's pipe when
    // php has written.
    pollfd p[3] = {{fd, POLLIN, 0}, {out.readable(), POLLIN, 0}, {err.readable(), POLLIN, 0}};
    poll(p, 3, static_cast<int>(step));
  }
  if (fd >= 0) close(fd);
  return false;
}

// SIGTERM to the group; once the script has ended and the group is empty,
// or the grace is over, SIGKILL to what is left of it.
void endGroup(pid_t group) {
  kill(-group, SIGTERM);
  const std::uint64_t until = board::monotonicMicros() + kScriptGraceMillis * 1000u;
  bool scriptEnded = false;
  while (board::monotonicMicros() < until) {
    scriptEnded = reaped(group) || scriptEnded;
    if (scriptEnded && groupEmpty(group)) return;
    sleepMillis(20);
  }
  kill(-group, SIGKILL);
  reapGroup(group, scriptEnded);
}

}  // namespace

void handleStopSignals() {
  sigset_t stops;
  stopSignals(stops);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&stops, sig) != 1) continue;
    struct sigaction now {}, before {};
    sigaction(sig, nullptr, &before);
    if (before.sa_handler != SIG_DFL) continue;  // ignored (nohup), or handled already
    now.sa_handler = passOn;
    now.sa_mask = stops;  // one stop at a time
    sigaction(sig, &now, nullptr);
  }
  ignoreHarmlessSignals();
}

void passSignalToScript(int) {
  // SIGTERM whatever stopped thermowatch: a shell's background job ignores
  // SIGINT, and would wait out the grace for SIGKILL.
  if (scriptGroup > 0) kill(-scriptGroup, SIGTERM);
}

void endScriptAtStop() {
  const pid_t group = scriptGroup;
  if (group <= 0) return;
  // Async-signal-safe calls only: this runs in a signal handler.
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool scriptEnded = false;
  for (;;) {
    int status;
    scriptEnded = reaped(group, status) || scriptEnded;
    if (groupEmpty(group)) return;  // the whole group has ended
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsedMillis =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    if (elapsedMillis >= static_cast<long long>(kScriptGraceMillis)) break;
    timespec nap{0, 20 * 1000000L};
    nanosleep(&nap, nullptr);
  }
  kill(-group, SIGKILL);
  reapGroup(group, scriptEnded);
}

void becomeScriptsReaper() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void reapLeftovers() {
  if (scriptGroup != 0) return;
  // The coarse clock: a read of a few nanoseconds, for a call made at
  // every pulse.
  static std::uint64_t lastAt = 0;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const std::uint64_t now = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  if (now - lastAt < 200) return;
  lastAt = now;
  for (;;) {
    int status;
    const pid_t r = waitpid(-1, &status, WNOHANG);
    if (r > 0 || (r == -1 && errno == EINTR)) continue;
    return;
  }
}

void ThrottledFailure::note(const std::string& line, const std::string& goesOn, std::uint64_t nowMicros) {
  ++unsaid_;
  const auto counted = [this](std::uint64_t n) {
    return " (" + std::to_string(n) + " " + (n == 1 ? one_ : many_) + " since the last such line)";
  };
  if (said_ && nowMicros - saidAt_ < 60u * 1000000u) {
    pendingAtStop(slot_, "thermowatch: " + line + counted(unsaid_));
    return;
  }
  std::string text = "thermowatch: " + line + goesOn;
  if (unsaid_ > 1) text += counted(unsaid_);
  std::fprintf(stderr, "%s\n", text.c_str());
  pendingAtStop(slot_, "");
  unsaid_ = 0;
  said_ = true;
  saidAt_ = nowMicros;
}

void ScriptEnds::note(int waitStatus, std::uint64_t nowMicros) {
  if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return;
  std::string how;
  if (WIFSIGNALED(waitStatus)) {
    how = "php was ended by signal " + std::to_string(WTERMSIG(waitStatus)) + " (" + strsignal(WTERMSIG(waitStatus)) +
          ")";
  } else {
    how = "php ended with status " + std::to_string(WEXITSTATUS(waitStatus));
  }
  failures_.note("script '" + printable(script_) + "' failed: " + how, "; listening goes on", nowMicros);
}

bool parseScriptTimeout(const char* text, unsigned& seconds, std::string& error) {
  seconds = kDefaultScriptSeconds;
  if (text == nullptr || *text == '\0') return true;
  unsigned long v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9' && v <= kMaxScriptSeconds; ++p) v = v * 10 + static_cast<unsigned long>(*p - '0');
  if (p == text || *p != '\0' || v > kMaxScriptSeconds) {
    error = std::string("THERMOWATCH_SCRIPT_TIMEOUT: '") + printable(text) +
            "' is not a whole number of seconds from 0 (no limit) to " + std::to_string(kMaxScriptSeconds);
    return false;
  }
  seconds = static_cast<unsigned>(v);
  return true;
}

ScriptRun runAndWait(const std::vector<std::string>& argv, unsigned limitSeconds, std::string& error,
                     int& waitStatus) {
  waitStatus = 0;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  flushOutput();
  // thermowatch ignores SIGPIPE so that a closed output cannot end it (and
  // the signals stop_signals.h ignores); php starts with the usual
  // disposition, in a process group of its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  signalsIgnoredHere(defaults);  // SIGPIPE, and what stop_signals.h ignores
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The signals passed on are held until the group is known, so that none
  // falls between the start and the handler knowing whom to pass it to; php
  // starts with the mask thermowatch had.
  sigset_t held, mask;
  stopSignals(held);
  sigprocmask(SIG_BLOCK, &held, &mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  PassSignalsOn passing;
  pid_t child = 0;
  // php gets standard input, output and error alone: no descriptor of
  // thermowatch's (the broker's logged-in connection, the GPIO chip) that a
  // library opened without close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is not php's: a script that reads it (fgets(STDIN)) would
  // wait there, past its time limit, on whatever thermowatch was started
  // with (a pipe that never ends, a terminal). It reads an empty file.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // An output that cannot be written (a pipe whose reader has gone, a full
  // disk) would end the script before it stores: a write to a dead pipe
  // raises SIGPIPE, and php's CLI ends a script whose output write failed
  // even without it. php writes to a pipe that thermowatch relays instead.
  // Where no pipe can be had (out of descriptors), php writes to /dev/null
  // while thermowatch's own output fails, else to that output itself.
  int relayPipe[2] = {-1, -1};
  if (pipe2(relayPipe, O_CLOEXEC) == 0) {
    fcntl(relayPipe[0], F_SETFL, fcntl(relayPipe[0], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_adddup2(&actions, relayPipe[1], STDOUT_FILENO);
  } else if (outputFailing()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Its standard error likewise, so that a reader of thermowatch's that
  // stalls never holds php in a write of its warnings past its time limit.
  // Where no pipe can be had, php writes to thermowatch's own.
  int errorPipe[2] = {-1, -1};
  if (pipe2(errorPipe, O_CLOEXEC) == 0) {
    fcntl(errorPipe[0], F_SETFL, fcntl(errorPipe[0], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const int rc = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (relayPipe[1] >= 0) close(relayPipe[1]);
  if (errorPipe[1] >= 0) close(errorPipe[1]);
  OutputRelay relay(relayPipe[0], stdout), errors(errorPipe[0], stderr);
  if (rc == 0) scriptGroup = child;
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (rc != 0) {
    error = "cannot run '" + argv[0] + "': " + std::strerror(rc);
    return ScriptRun::NotStarted;
  }
  const std::uint64_t deadline =
      limitSeconds == 0 ? kNoDeadline : board::monotonicMicros() + std::uint64_t{limitSeconds} * 1000000u;
  if (waitUntil(child, deadline, waitStatus, relay, errors)) {
    relay.finish();
    errors.finish();
    return ScriptRun::Ended;
  }
  endGroup(child);
  relay.finish();
  errors.finish();
  return ScriptRun::TimedOut;
}

}  // namespace thermowatch
