#include "recording/write_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace recording {

WriteLock lockForWriting(int fd) {
  WriteLock result;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return result;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::fcntl(fd, F_SETLK, &lock) == 0 || (errno != EACCES && errno != EAGAIN)) return WriteLock{};
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &holder) != 0) return WriteLock{};  // no locks here
    result.refused = true;
    result.holder = holder.l_type != F_UNLCK ? static_cast<long>(holder.l_pid) : 0;
    if (result.holder != 0) break;
  }
  return result;
}

std::string lockRefusal(const std::string& what, const WriteLock& lock) {
  return what + " is being recorded into by " +
         (lock.holder != 0 ? "process " + std::to_string(lock.holder) : std::string("another process")) +
         ": record into another file";
}

}  // namespace recording
