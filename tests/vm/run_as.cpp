// run_as: runs a program as another user and group, with no supplementary
// groups and no capabilities left: how the guest tests run a program
// without the right to the real-time class.
//
//   run_as UID GID PROGRAM [ARG]...
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: run_as UID GID PROGRAM [ARG]...\n");
    return 2;
  }
  const uid_t uid = static_cast<uid_t>(std::atoi(argv[1]));
  const gid_t gid = static_cast<gid_t>(std::atoi(argv[2]));
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    std::fprintf(stderr, "run_as: %s\n", std::strerror(errno));
    return 126;
  }
  execvp(argv[3], argv + 3);
  std::fprintf(stderr, "run_as: cannot run %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
