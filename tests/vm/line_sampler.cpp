// line_sampler: records the level a gpio-sim line holds, as the kernel
// holds it, for the tests on a real kernel's GPIO code: it reads the line's
// sysfs value attribute in a loop on the monotonic clock and writes each
// change, with its time, as an OOK recording (through the board layer's
// recording line), which the programs then replay. The recording's time 0
// is the start; it ends after SECONDS.
//
//   line_sampler VALUE_FILE SECONDS RECORDING
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpio/clock.h"
#include "gpio/owned_fd.h"
#include "gpio/recording_line.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: line_sampler VALUE_FILE SECONDS RECORDING\n");
    return 2;
  }
  const board::OwnedFd value(open(argv[1], O_RDONLY | O_CLOEXEC));
  if (!value.valid()) {
    std::fprintf(stderr, "line_sampler: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::FILE* out = std::fopen(argv[3], "we");
  if (out == nullptr) {
    std::fprintf(stderr, "line_sampler: cannot write %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  board::MonotonicClock clock;
  const std::uint64_t start = clock.nowNanos();
  const std::uint64_t end = start + static_cast<std::uint64_t>(std::atof(argv[2]) * 1e9);
  board::RecordingLine line(out, argv[3], clock, start, {std::string("the level of ") + argv[1] + ", sampled"});
  std::string error;
  while (clock.nowNanos() < end) {
    char text[4] = {};
    if (pread(value.get(), text, sizeof text - 1, 0) <= 0) {
      std::fprintf(stderr, "line_sampler: cannot read %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    if (!line.setLevel(text[0] == '1' ? 1 : 0, error)) break;
  }
  if (!line.finish(error)) {
    std::fprintf(stderr, "line_sampler: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
