#include "recording/whole_lines.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace recording {

bool writeWholeLines(std::FILE* out, const char* text, std::size_t size, int& error) {
  // What stdio held before goes first, so that the size seen below is the
  // file's before this text.
  errno = 0;
  if (std::fflush(out) != 0) {
    error = errno != 0 ? errno : EIO;
    __fpurge(out);
    return false;
  }
  const int fd = fileno(out);
  struct stat before {};
  const bool regular = fd >= 0 && fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  // Written at the file's end (its own, or >> onto one): only then is what
  // follows the text's start this program's to cut.
  bool atEnd = false;
  if (regular) {
    const int flags = fcntl(fd, F_GETFL);
    atEnd = (flags >= 0 && (flags & O_APPEND)) || lseek(fd, 0, SEEK_CUR) == before.st_size;
  }
  errno = 0;
  const bool written =
      std::fwrite(text, 1, size, out) == size && std::fflush(out) == 0 && !std::ferror(out);
  if (written) return true;
  error = errno != 0 ? errno : EIO;
  // Nothing more of it is tried: a retry at the close would land more of a
  // cut line.
  __fpurge(out);
  struct stat after {};
  if (atEnd && fstat(fd, &after) == 0 && after.st_size >= before.st_size) {
    const std::size_t landed = static_cast<std::size_t>(after.st_size - before.st_size);
    std::size_t whole = 0;
    for (std::size_t i = landed < size ? landed : size; i > 0; --i)
      if (text[i - 1] == '\n') {
        whole = i;
        break;
      }
    if (whole < landed && ftruncate(fd, before.st_size + static_cast<off_t>(whole)) == 0)
      lseek(fd, before.st_size + static_cast<off_t>(whole), SEEK_SET);
  }
  std::clearerr(out);
  return false;
}

}  // namespace recording
