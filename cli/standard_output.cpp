#include "cli/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

void guardStandardStreams() {
  const int modes[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", modes[fd]);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool flushStandardOutput(const char*& reason) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  // A write that failed earlier left errno behind long ago: name the flush's
  // own reason when it has one, else the usual one for a write that failed.
  reason = std::strerror(error != 0 ? error : EIO);
  std::clearerr(stdout);
  return false;
}

int printVersion(const char* program) {
  std::printf("%s (radio433) %s\n", program, RADIO433_VERSION);
  return closeStandardOutput(program) ? 0 : 1;
}

bool closeStandardOutput(const char* program, const char* what) {
  const char* reason = nullptr;
  bool ok = flushStandardOutput(reason);
  errno = 0;
  if (std::fclose(stdout) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno != 0 ? errno : EIO);
  }
  if (!ok)
    std::fprintf(stderr, "%s: cannot write %s%sto standard output: %s\n", program, what ? what : "",
                 what ? " " : "", reason);
  return ok;
}

}  // namespace cli
