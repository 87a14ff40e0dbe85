// A wakeup made late, preloaded into pulsesend by the bench (LD_PRELOAD):
// the LATE_WAKEUP_AT-th call of clock_nanosleep (from 0) returns
// LATE_WAKEUP_US (900) microseconds after its time, as a wakeup on a busy
// board may. At exit the count of calls is written to LATE_WAKEUP_COUNT, a
// file, when it is set, so that the bench knows how many there are.
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

long calls = 0;

long setting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

__attribute__((destructor)) void writeCount() {
  const char* path = std::getenv("LATE_WAKEUP_COUNT");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%ld\n", calls);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remain) {
  using Fn = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "clock_nanosleep"));
  const int result = real(clock, flags, request, remain);
  if (calls++ == setting("LATE_WAKEUP_AT", -1)) {
    const long us = setting("LATE_WAKEUP_US", 900);
    const struct timespec more{us / 1000000, (us % 1000000) * 1000};
    real(CLOCK_MONOTONIC, 0, &more, nullptr);
  }
  return result;
}
