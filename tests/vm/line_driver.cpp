// line_driver: plays an OOK pulse-data file onto a gpio-sim line, for the
// tests on a real kernel's GPIO code. Each level is set by writing
// "pull-up" (HIGH) or "pull-down" (LOW) to the line's sysfs pull attribute,
// at its time on the monotonic clock (clock_nanosleep to an absolute time),
// from the real-time class so that nothing delays it. The kernel then raises
// the edge as it would for a pin.
//
// It writes what it really sent, not what it meant to send: an OOK file of
// the times its clock read just before each write, which the tests replay
// through the programs to know what they should have decoded.
//
//   line_driver PULL_FILE RECORDING SENT
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "recording/recording_file.h"

namespace {

std::int64_t nanos(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

timespec fromNanos(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

std::int64_t now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return nanos(t);
}

struct Edge {
  std::int64_t at;  // ns after the start
  int level;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: line_driver PULL_FILE RECORDING SENT\n");
    return 2;
  }
  std::vector<recording::PulsePair> pulses;
  std::string error;
  if (!recording::readPulseFile(argv[2], pulses, error)) {
    std::fprintf(stderr, "line_driver: %s\n", error.c_str());
    return 2;
  }
  // The levels in order, with their times; runs of one level merged.
  std::vector<Edge> edges;
  std::int64_t t = 0;
  auto add = [&](int level) {
    if (edges.empty() || edges.back().level != level) edges.push_back({t, level});
  };
  for (const recording::PulsePair& p : pulses) {
    if (p.mark > 0) add(1);
    t += std::int64_t{p.mark} * 1000;
    if (p.space > 0) add(0);
    t += std::int64_t{p.space} * 1000;
  }
  add(1);  // the line idles HIGH after the recording

  const int fd = open(argv[1], O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "line_driver: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
    std::fprintf(stderr, "line_driver: warning: no real-time class: %s\n", std::strerror(errno));
  mlockall(MCL_CURRENT | MCL_FUTURE);

  std::vector<std::int64_t> sent(edges.size());
  const std::int64_t start = now() + 1000000;  // 1 ms to settle
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const timespec at = fromNanos(start + edges[i].at);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    sent[i] = now() - start;
    const char* text = edges[i].level ? "pull-up" : "pull-down";
    if (pwrite(fd, text, std::strlen(text), 0) < 0) {
      std::fprintf(stderr, "line_driver: cannot write %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
  }

  // What was sent, as MARK SPACE lines of whole microseconds.
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "line_driver: cannot write %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  std::int64_t late = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) late = std::max(late, sent[i] - edges[i].at);
  std::fprintf(out, ";pulse data\n;sent by line_driver from %s, latest edge %lld ns late\n", argv[2],
               static_cast<long long>(late));
  // Time 0 on the monotonic clock, for figures that need an edge's own time.
  std::fprintf(out, ";start %lld\n", static_cast<long long>(start));
  auto us = [&](std::size_t i) { return (sent[i] + 500) / 1000; };
  std::size_t i = 0;
  while (i < edges.size()) {
    long long mark = 0, space = 0;
    if (edges[i].level == 1) {
      if (i + 1 >= edges.size()) break;  // the final HIGH has no end
      mark = us(i + 1) - us(i);
      ++i;
    }
    if (i + 1 >= edges.size()) break;
    space = us(i + 1) - us(i);
    ++i;
    std::fprintf(out, "%lld %lld\n", mark, space);
  }
  std::fclose(out);
  return 0;
}
