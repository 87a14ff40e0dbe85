// line_driver: plays an OOK pulse-data file onto a gpio-sim line, for the
// tests on a real kernel's GPIO code. Each level is set by writing
// "pull-up" (HIGH) or "pull-down" (LOW) to the line's sysfs pull attribute,
// at its time on the monotonic clock by the board layer's sending loop
// (gpio/timed_sender.h), from the real-time class so that nothing delays it.
// It sleeps right up to each time (clock_nanosleep to an absolute time) and
// never spins: the guest has one CPU, and a spin in the real-time class
// would starve the program listening on the line for its whole length (a
// polling receiver would time each pulse short by it, and the kernel's
// edge events would wait behind it).
// The kernel then raises the edge as it would for a pin. The line rests
// HIGH, as a receiver's output between transmissions.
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
#include <string>
#include <vector>

#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "gpio/owned_fd.h"
#include "gpio/timed_sender.h"
#include "recording/recording_file.h"

namespace {

// A gpio-sim line as an output line: its level set by its sysfs pull.
class SysfsPull : public board::OutputLine {
 public:
  bool open(const std::string& path, std::string& error) {
    path_ = path;
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd_.valid()) error = "cannot open " + path + ": " + std::strerror(errno);
    return fd_.valid();
  }
  bool setLevel(int level, std::string& error) override {
    const char* text = level ? "pull-up" : "pull-down";
    if (pwrite(fd_.get(), text, std::strlen(text), 0) >= 0) return true;
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  std::string description() const override { return path_; }

 private:
  board::OwnedFd fd_;
  std::string path_;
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
  // The levels in order: each MARK HIGH, each SPACE LOW; the loop merges
  // runs of one level and skips empty spans.
  std::vector<board::Span> spans;
  for (const recording::PulsePair& p : pulses) {
    spans.push_back({1, p.mark});
    spans.push_back({0, p.space});
  }

  SysfsPull line;
  if (!line.open(argv[1], error)) {
    std::fprintf(stderr, "line_driver: %s\n", error.c_str());
    return 1;
  }
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
    std::fprintf(stderr, "line_driver: warning: no real-time class: %s\n", std::strerror(errno));
  mlockall(MCL_CURRENT | MCL_FUTURE);

  board::MonotonicClock clock;
  board::SendOptions options;
  options.startDelayNanos = 1000000;  // 1 ms to settle
  options.spinNanos = 0;
  options.restLevel = 1;              // the line idles HIGH after the recording
  board::SendReport report;
  if (!board::sendSpans(line, clock, spans, options, report)) {
    std::fprintf(stderr, "line_driver: %s\n", report.error.c_str());
    return 1;
  }
  const std::vector<board::SentEdge>& edges = report.edges;

  // What was sent, as MARK SPACE lines of whole microseconds.
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "line_driver: cannot write %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  std::fprintf(out, ";pulse data\n;sent by line_driver from %s, latest edge %lld ns late\n", argv[2],
               static_cast<long long>(report.latestLateNanos));
  // Time 0 on the monotonic clock, for figures that need an edge's own time.
  std::fprintf(out, ";start %lld\n", static_cast<long long>(report.startNanos));
  auto us = [&](std::size_t i) { return static_cast<long long>((edges[i].sentNanos + 500) / 1000); };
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
