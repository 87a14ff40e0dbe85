// clock_now: prints the monotonic clock in ns, for the guest's figures (the
// guest's shell has no clock finer than a hundredth of a second).
#include <cstdio>
#include <ctime>

int main() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::printf("%lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  return 0;
}
