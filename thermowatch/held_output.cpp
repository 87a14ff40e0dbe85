#include "thermowatch/held_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "thermowatch/report.h"

namespace thermowatch {
namespace {

std::uint64_t nowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

constexpr std::uint64_t kStallMicros = std::uint64_t{kStallMillis} * 1000u;
constexpr std::uint64_t kRetryMicros = 10000;      // between attempts at what is held
constexpr int kStopPatienceMillis = 200;           // at a stop: a reader's last chance

// One output: its descriptor, how to write to it without waiting, what it
// holds, and what was dropped.
struct Output {
  Output(int f, const char* n, StopSlot s) : fd(f), name(n), slot(s) {}
  int fd;
  const char* name;
  StopSlot slot;
  // How to write without waiting: a socket takes MSG_DONTWAIT; a pipe or a
  // terminal is opened again, as a non-blocking description of its own (the
  // one thermowatch was given is shared with others, and stays as it is);
  // a file never waits; anything else is written a pipe's atomic size at a
  // time once poll says it has room.
  bool socket = false, never = false;
  int ownFd = -1;
  std::FILE* stream = nullptr;
  std::string held;
  std::atomic<bool> busy{false};       // `held` is being changed (a stop's handler keeps off)
  std::atomic<std::size_t> heldSize{0};
  std::uint64_t progressAt = 0;        // when it last took some of what is held (us)
  std::uint64_t triedAt = 0;
  // Dropped since the stall's first line, not said in a line yet; in all.
  std::uint64_t bytes = 0, lines = 0;
  bool droppedAny = false;
  bool stalled = false;                // dropped since it last took all
  std::atomic<bool> toSay{false};      // a line about it is due
  bool stallSaid = false;
  char last = '\n';                    // the last byte it took or holds
};

Output out{STDOUT_FILENO, "standard output", StopSlot::OutputStalled};
Output err{STDERR_FILENO, "standard error", StopSlot::ErrorStalled};
bool installed = false;
// Standard error goes where standard output goes (2>&1; a service's one
// journal stream, as systemd connects both): one output, held and let out
// in the order written, so that neither splits the other's lines.
Output* errorOutput = &err;

Output& outputOf(std::FILE* stream) { return stream == err.stream ? *errorOutput : out; }

void setUp(Output& o) {
  struct stat st {};
  if (fstat(o.fd, &st) != 0) {
    o.never = true;
    return;
  }
  if (S_ISSOCK(st.st_mode)) {
    o.socket = true;
  } else if (S_ISFIFO(st.st_mode) || isatty(o.fd)) {
    const std::string self = "/proc/self/fd/" + std::to_string(o.fd);
    o.ownFd = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } else {
    o.never = true;  // a file, /dev/null, /dev/full: no reader to wait on
  }
}

// Writes what the output takes now: the bytes written, 0 when it takes
// nothing now, -1 (errno) when the write failed. Async-signal-safe.
ssize_t writeNow(const Output& o, const char* p, std::size_t n) {
  for (;;) {
    ssize_t w;
    if (o.socket) {
      w = send(o.fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) w = write(o.fd, p, n);
    } else if (o.ownFd >= 0) {
      w = write(o.ownFd, p, n);
    } else if (o.never) {
      w = write(o.fd, p, n);
    } else {
      pollfd q{o.fd, POLLOUT, 0};
      const int ready = poll(&q, 1, 0);
      if (ready == 0) return 0;
      if (ready < 0) {
        if (errno == EINTR) continue;
        return 0;
      }
      w = write(o.fd, p, std::min<std::size_t>(n, PIPE_BUF));  // room for that much, at least
    }
    if (w >= 0) return w;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

std::size_t countLines(const char* p, std::size_t n) { return static_cast<std::size_t>(std::count(p, p + n, '\n')); }

std::string counted(std::uint64_t lines, std::uint64_t bytes) {
  return std::to_string(lines) + " line" + (lines == 1 ? "" : "s") + " (" + std::to_string(bytes) + " byte" +
         (bytes == 1 ? "" : "s") + ")";
}

// Counts `n` bytes dropped; the line at the stop says them until a line
// while running does.
void drop(Output& o, std::size_t n, std::size_t lines) {
  if (n == 0) return;
  o.droppedAny = true;
  o.bytes += n;
  o.lines += lines;
  if (!o.stalled) {
    o.stalled = true;
    o.toSay = true;
  }
  pendingAtStop(o.slot, std::string("thermowatch: ") + o.name + " stalled: " + counted(o.lines, o.bytes) +
                            " dropped");
}

void setHeld(Output& o) { o.heldSize.store(o.held.size(), std::memory_order_relaxed); }

// Writes what is held, as much as the output takes. False, with `error`,
// when a write failed: what was held is dropped.
bool letOut(Output& o, int& error) {
  std::size_t done = 0;
  bool ok = true;
  while (done < o.held.size()) {
    const ssize_t w = writeNow(o, o.held.data() + done, o.held.size() - done);
    if (w < 0) {
      // A write that failed (the reader gone, a full disk): what was held
      // is lost with it, and the failure is said as any write's is.
      error = errno;
      done = o.held.size();
      ok = false;
      break;
    }
    if (w == 0) break;
    done += static_cast<std::size_t>(w);
    o.progressAt = nowMicros();
  }
  o.held.erase(0, done);
  setHeld(o);
  if (o.held.empty() && o.stalled) {
    o.stalled = false;  // it takes all again
    o.toSay = true;
  }
  return ok;
}

// `begun`: the rest of a write the output took in part, kept whole past
// the bound (one write at most) so that no line is cut.
// True when it was kept (or there was nothing to keep).
bool hold(Output& o, const char* p, std::size_t n, bool begun) {
  if (n == 0) return true;
  if (o.held.size() + n > kHeldMax && !begun) {
    drop(o, n, countLines(p, n));
    return false;
  }
  if (o.held.empty()) o.progressAt = nowMicros();  // the stall's clock starts
  o.held.append(p, n);
  setHeld(o);
  return true;
}

// `held` is changed by one at a time; a stop's handler that finds it being
// changed keeps off (drainHeldOutputAtStop()).
void acquire(Output& o) {
  while (o.busy.exchange(true)) sched_yield();
}

ssize_t writeHeld(void* cookie, const char* buffer, std::size_t size) {
  Output& o = *static_cast<Output*>(cookie);
  acquire(o);
  int error = 0;
  bool ok = letOut(o, error);
  std::size_t done = 0;
  if (ok && o.held.empty()) {
    while (done < size) {
      const ssize_t w = writeNow(o, buffer + done, size - done);
      if (w < 0) {
        error = errno;
        ok = false;
        break;
      }
      if (w == 0) break;
      done += static_cast<std::size_t>(w);
    }
  }
  if (ok && hold(o, buffer + done, size - done, done > 0) && size > 0) o.last = buffer[size - 1];
  o.busy = false;
  if (!ok) {
    errno = error;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int closeHeld(void* cookie) {
  Output& o = *static_cast<Output*>(cookie);
  acquire(o);
  int error = 0;
  letOut(o, error);
  drop(o, o.held.size(), countLines(o.held.data(), o.held.size()));
  o.held.clear();
  setHeld(o);
  const int fd = o.fd;
  if (errorOutput == &o) {
    o.fd = err.fd;  // standard error, the same output, goes on
  } else if (o.ownFd >= 0) {
    close(o.ownFd);
    o.ownFd = -1;
  }
  o.busy = false;
  return close(fd);
}

bool stalledNow(const Output& o, std::uint64_t now) {
  return o.heldSize.load(std::memory_order_relaxed) > 0 && now - o.progressAt >= kStallMicros;
}

// The line due about `o`, said on standard error outside its lock.
void sayDue(Output& o) {
  if (!o.toSay.exchange(false)) return;
  std::string line;
  acquire(o);
  if (o.stalled && !o.stallSaid) {
    o.stallSaid = true;
    line = std::string("thermowatch: ") + o.name +
           " takes nothing (its reader has stalled): what it cannot hold is dropped and counted; listening goes "
           "on\n";
  } else if (!o.stalled && o.bytes > 0) {
    o.stallSaid = false;
    line = std::string("thermowatch: ") + o.name + " takes again: " + counted(o.lines, o.bytes) +
           " were dropped while it stalled\n";
    o.bytes = o.lines = 0;
    pendingAtStop(o.slot, "");
  }
  o.busy = false;
  // On a line of its own, after what the script left cut by a drop.
  if (!line.empty() && errorOutput->last != '\n') line = "\n" + line;
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

void tryHeld(Output& o, std::uint64_t now) {
  if (o.heldSize.load(std::memory_order_relaxed) == 0 || now - o.triedAt < kRetryMicros) return;
  o.triedAt = now;
  acquire(o);
  int error = 0;
  letOut(o, error);
  o.busy = false;
}

// Waits, at most `millis`, for `o` to have room.
void waitForRoom(const Output& o, int millis) {
  if (o.never) return;
  pollfd q{o.ownFd >= 0 ? o.ownFd : o.fd, POLLOUT, 0};
  poll(&q, 1, millis);
}

// Writes `p` for as long as the output takes some within the stop's
// patience. Async-signal-safe.
void writePatiently(const Output& o, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = writeNow(o, p, n);
    if (w < 0) return;
    if (w == 0) {
      pollfd q{o.ownFd >= 0 ? o.ownFd : o.fd, POLLOUT, 0};
      if (o.never || poll(&q, 1, kStopPatienceMillis) != 1) return;
      continue;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void holdOutputForStalledReaders() {
  if (installed) return;
  setUp(out);
  struct stat so {}, se {};
  if (fstat(out.fd, &so) == 0 && fstat(err.fd, &se) == 0 && so.st_dev == se.st_dev && so.st_ino == se.st_ino) {
    errorOutput = &out;
  } else {
    setUp(err);
  }
  const cookie_io_functions_t io{nullptr, writeHeld, nullptr, closeHeld};
  std::FILE* o = fopencookie(&out, "w", io);
  std::FILE* e = fopencookie(errorOutput, "w", io);
  if (o == nullptr || e == nullptr) {
    // Out of memory at start: the plain streams stay.
    if (o) std::fclose(o);
    if (e) std::fclose(e);
    errorOutput = &err;
    return;
  }
  std::setvbuf(e, nullptr, _IONBF, 0);  // as standard error is
  std::fflush(stdout);
  std::fflush(stderr);
  // glibc's standard streams are variables a program may set.
  stdout = o;
  stderr = e;
  out.stream = o;
  err.stream = e;
  installed = true;
  // Whatever ends the program by exit(), what is held still goes out.
  std::atexit(drainHeldOutput);
}

void letHeldOutputOut() {
  if (!installed) return;
  const bool held = out.heldSize.load(std::memory_order_relaxed) > 0 || err.heldSize.load(std::memory_order_relaxed) > 0;
  if (!held && !out.toSay.load(std::memory_order_relaxed) && !err.toSay.load(std::memory_order_relaxed)) return;
  const std::uint64_t now = nowMicros();
  for (Output* o : {&out, &err}) {
    tryHeld(*o, now);
    sayDue(*o);
  }
}

ScriptOutput scriptOutputRoom(std::FILE* stream) {
  if (!installed) return ScriptOutput::Take;
  Output& o = outputOf(stream);
  if (o.heldSize.load(std::memory_order_relaxed) < kHeldMax / 2) return ScriptOutput::Take;
  if (o.stalled) return ScriptOutput::Drop;  // dropping already: until it takes all again
  return nowMicros() - o.progressAt >= std::uint64_t{kScriptPatienceMillis} * 1000u ? ScriptOutput::Drop
                                                                                   : ScriptOutput::Wait;
}

void droppedScriptOutput(std::FILE* stream, std::size_t bytes, std::size_t lines) {
  if (!installed) return;
  Output& o = outputOf(stream);
  acquire(o);
  drop(o, bytes, lines);
  o.busy = false;
  sayDue(o);
}

bool outputDropped() { return out.droppedAny; }

bool errorDropped() { return errorOutput->droppedAny; }

void drainHeldOutput() {
  if (!installed) return;
  std::fflush(stdout);
  for (Output* o : {&out, &err}) {
    for (;;) {
      acquire(*o);
      int error = 0;
      letOut(*o, error);
      const bool done = o->held.empty() || stalledNow(*o, nowMicros());
      if (done) {
        drop(*o, o->held.size(), countLines(o->held.data(), o->held.size()));
        o->held.clear();
        setHeld(*o);
      }
      o->busy = false;
      if (done) break;
      waitForRoom(*o, 10);
    }
  }
}

void drainHeldOutputAtStop() {
  if (!installed) return;
  for (Output* o : {&out, &err}) {
    bool idle = false;
    if (!o->busy.compare_exchange_strong(idle, true)) continue;  // interrupted while it changed
    writePatiently(*o, o->held.data(), o->held.size());
    o->held.clear();  // no allocation: its size alone
    o->heldSize = 0;
    o->busy = false;
  }
}

void writeAtStop(const char* text, std::size_t size) {
  if (!installed) {
    while (size > 0) {
      const ssize_t n = write(STDERR_FILENO, text, size);
      if (n <= 0) return;
      text += n;
      size -= static_cast<std::size_t>(n);
    }
    return;
  }
  writePatiently(*errorOutput, text, size);
}

}  // namespace thermowatch
