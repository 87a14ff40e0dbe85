// One input line through the Linux GPIO character device, kernel uAPI v2
// (<linux/gpio.h>, kernel 5.10 and later), or v1 where the kernel has no v2:
// no library needed, so it runs the same whichever libgpiod the system has.
//
// With edge detection the line is also an edge source: the kernel's edge
// events, with their CLOCK_MONOTONIC timestamps, read many at a time.
//
// As the board layer's line source it maps the wiringPi pin to its BCM line
// on the header chip and requests it under the program's name.
#pragma once

#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <string>

#include "gpio/chip_discovery.h"
#include "gpio/edge_source.h"
#include "gpio/line_source.h"
#include "gpio/owned_fd.h"

namespace board {

// Reads a chip's label and line count with GPIO_GET_CHIPINFO_IOCTL.
bool readChipInfo(const std::string& path, ChipInfo& info, std::string& error);

// Called once when the line is lost: "GPIO line 17 of /dev/gpiochip0 lost:
// the chip went away".
using LineLost = void (*)(const std::string& why);

class ChardevLine : public LineSource, public EdgeSource {
 public:
  // `timing` is what GPIO_TIMING asked for: edges unless it says poll.
  // `lost` hears of a lost line; from then on the line reads LOW and its
  // edge waits end at once with no edge.
  ChardevLine(TimingRequest timing, LineLost lost) : timing_(timing), lost_(lost) {}
  ChardevLine(const ChardevLine&) = delete;
  ChardevLine& operator=(const ChardevLine&) = delete;

  // Opens the chip: `chipPath` when given (GPIO_CHIP), else the one that
  // carries the 40-pin header under /dev.
  bool openChip(const std::string& chipPath, std::string& error);

  // Requests line `offset` of the open chip as an input, with no change of
  // bias and no debounce, under the name `consumer`; with both edges when
  // `edges`. When the kernel refuses edge detection (or has no v2
  // interface) the line is still requested, for polling, and
  // edgeRefusal() says why.
  bool requestInput(unsigned offset, const std::string& consumer, bool edges, std::string& error);
  bool hasEdges() const { return edges_; }
  const std::string& edgeRefusal() const { return edgeRefusal_; }
  const std::string& chipPath() const { return chipPath_; }

  // The line's level, 0 or 1: one ioctl and a look at its result. A failed
  // read is a lost line (reported once), or an interrupted one, read again.
  int read() {
    if (v1_) return readV1();
    gpio_v2_line_values values{};
    values.mask = 1;
    if (ioctl(lineFd_.get(), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) return readFailed();
    return static_cast<int>(values.bits & 1u);
  }

  // Whether the line has been lost.
  bool lost() const { return gone_; }

  // LineSource: the one line requested, whatever pin is read.
  bool makeInput(int pin, SetupFailure& failure) override;
  int level(int) override { return read(); }
  EdgeSource* edges() override { return edges_ ? this : nullptr; }
  std::string description() const override;

  // EdgeSource, once requested with edges.
  bool next(std::uint64_t deadline, Edge& edge) override;
  std::uint64_t now() override;
  void listenFromNow() override;

 private:
  int readV1();
  bool requestV1(unsigned offset, const std::string& consumer, std::string& error);
  // Reads the events the kernel holds, without waiting. False when none,
  // or when the line is lost.
  bool readEvents();
  int readFailed();
  // Sleeps a batch's time, or `most` ns when that is less.
  void pause(std::uint64_t most);
  // Reports the line lost, once.
  void lineGone(const std::string& why);

  TimingRequest timing_;
  LineLost lost_;
  bool gone_ = false;
  OwnedFd chipFd_;
  OwnedFd lineFd_;
  bool v1_ = false;
  bool edges_ = false;
  std::string edgeRefusal_;
  std::string chipPath_;
  unsigned offset_ = 0;

  static constexpr int kBatch = 64;
  gpio_v2_line_event events_[kBatch];
  int head_ = 0, count_ = 0;    // events_[head_..count_) not yet handed out
  std::uint64_t floor_ = 0;     // ns: listening began; earlier events count from here
  int level_ = 1;               // the level after the latest event read
  std::uint32_t lastSeqno_ = 0;  // of the latest event read: a gap after it is a loss
  bool haveSeqno_ = false;
  bool flowing_ = false;  // the latest read found events
};

}  // namespace board
