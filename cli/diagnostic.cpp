#include "cli/diagnostic.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "cli/formatted.h"

namespace cli {
namespace {

int patience = -1;     // ms a line waits for room; -1: as long as it takes
bool stalled = false;  // the last line was dropped: the next waits no more

// Writes `line` in pieces no longer than PIPE_BUF, each once there is room
// for it (which a pipe's POLLOUT promises), within the patience left.
void writeBounded(const std::string& line) {
  const char* at = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    struct pollfd p {STDERR_FILENO, POLLOUT, 0};
    const int ready = poll(&p, 1, stalled ? 0 : patience);
    if (ready <= 0 || (p.revents & POLLOUT) == 0) {
      // No room in time, a signal, or a stream gone: dropped.
      stalled = ready <= 0;
      return;
    }
    const std::size_t piece = left < PIPE_BUF ? left : PIPE_BUF;
    const ssize_t n = ::write(STDERR_FILENO, at, piece);
    if (n < 0) {
      stalled = errno == EINTR || errno == EAGAIN;
      return;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  stalled = false;
}

}  // namespace

void diagnostic(const char* program, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string line = std::string(program) + ": " + formattedList(format, args) + "\n";
  va_end(args);
  if (patience >= 0) {
    std::fflush(stderr);
    writeBounded(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void boundDiagnosticWaits(int milliseconds) { patience = milliseconds < 0 ? 0 : milliseconds; }

}  // namespace cli
