// busy: keeps a CPU busy for a while, at the normal priority or in the
// real-time FIFO class at a given priority: the other load on a board's one
// core, in the guest tests and benchmarks.
//
//   busy MILLISECONDS [FIFO_PRIORITY]
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: busy MILLISECONDS [FIFO_PRIORITY]\n");
    return 2;
  }
  if (argc == 3) {
    sched_param p{};
    p.sched_priority = std::atoi(argv[2]);
    if (sched_setscheduler(0, SCHED_FIFO, &p) != 0) {
      std::perror("busy: SCHED_FIFO");
      return 1;
    }
  }
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long long until = std::atoll(argv[1]) * 1000000LL;
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) < until);
  return 0;
}
