// Lines through the Linux GPIO character device, kernel uAPI v2
// (<linux/gpio.h>, kernel 5.10 and later), or v1 where the kernel has no v2:
// no library needed, so it runs the same whichever libgpiod the system has.
// A chip (ChardevChip) hands out its lines, each requested on its own, as
// libgpiod's line requests are: an input (ChardevLine) or an output
// (ChardevOutput).
//
// With edge detection an input line is also an edge source: the kernel's
// edge events, with their CLOCK_MONOTONIC timestamps, read many at a time.
//
// As the board layer's backend (ChardevBackend) it maps a wiringPi pin to
// its BCM line on the header chip and requests it under the program's name.
#pragma once

#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gpio/chip_discovery.h"
#include "gpio/edge_source.h"
#include "gpio/input_line.h"
#include "gpio/line_backend.h"
#include "gpio/output_line.h"
#include "gpio/owned_fd.h"

namespace board {

// Reads a chip's label and line count with GPIO_GET_CHIPINFO_IOCTL.
bool readChipInfo(const std::string& path, ChipInfo& info, std::string& error);

// Called once when the line is lost: "GPIO line 17 of /dev/gpiochip0 lost:
// the chip went away".
using LineLost = std::function<void(const std::string& why)>;

// An open GPIO chip, which lines are requested from.
class ChardevChip {
 public:
  // Opens the chip: `chipPath` when given (GPIO_CHIP), else the one that
  // carries the 40-pin header under /dev.
  bool open(const std::string& chipPath, std::string& error);
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  OwnedFd fd_;
  std::string path_;
};

class ChardevLine : public InputLine, public EdgeSource {
 public:
  // A line of `chip`, once requested. `lost` hears of a lost line; from
  // then on the line reads LOW and its edge waits end at once with no edge.
  ChardevLine(const ChardevChip& chip, LineLost lost) : chip_(&chip), lost_(std::move(lost)) {}
  ChardevLine(const ChardevLine&) = delete;
  ChardevLine& operator=(const ChardevLine&) = delete;

  // Requests line `offset` of the chip as an input, with no change of bias
  // and no debounce, under the name `consumer`; with both edges when
  // `edges`. When the kernel refuses edge detection (or has no v2
  // interface) the line is still requested, for polling, and
  // edgeRefusal() says why.
  bool requestInput(unsigned offset, const std::string& consumer, bool edges, std::string& error);
  bool hasEdges() const { return edges_; }
  const std::string& edgeRefusal() const { return edgeRefusal_; }
  const std::string& chipPath() const { return chip_->path(); }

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

  // InputLine: the line requested.
  int level() override { return read(); }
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

  const ChardevChip* chip_;
  LineLost lost_;
  bool gone_ = false;
  OwnedFd lineFd_;
  bool v1_ = false;
  bool edges_ = false;
  std::string edgeRefusal_;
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

// A line of a chip driven as an output, with no change of bias or drive.
class ChardevOutput : public OutputLine {
 public:
  explicit ChardevOutput(const ChardevChip& chip) : chip_(&chip) {}
  ChardevOutput(const ChardevOutput&) = delete;
  ChardevOutput& operator=(const ChardevOutput&) = delete;

  // Requests line `offset` of the chip as an output driven to `level` from
  // the request on, under the name `consumer`.
  bool requestOutput(unsigned offset, const std::string& consumer, int level, std::string& error);

  // One set-values ioctl (again when a signal cut it short). A failure says
  // the line is lost: "GPIO line 17 of /dev/gpiochip0 lost: the chip went
  // away".
  bool setLevel(int level, std::string& error) override;
  std::string description() const override;
  bool lost() const override { return gone_; }

  // After a request refused with EBUSY: the name the line's holder gave
  // the kernel, when the kernel tells it; else empty.
  std::string holder() const;
  bool busy() const { return busy_; }

 private:
  const ChardevChip* chip_;
  OwnedFd lineFd_;
  bool v1_ = false;
  bool gone_ = false;
  bool busy_ = false;
  unsigned offset_ = 0;
};

// The character device as the board's backend: wiringPi pins as the
// header chip's lines, one input and one output at a time.
class ChardevBackend : public LineBackend {
 public:
  // `timing` is what GPIO_TIMING asked for: edges unless it says poll.
  ChardevBackend(TimingRequest timing, LineLost lost) : timing_(timing), lost_(std::move(lost)) {}

  bool openChip(const std::string& chipPath, std::string& error) { return chip_.open(chipPath, error); }
  InputLine* openInput(int pin, SetupFailure& failure) override;
  OutputLine* openOutput(int pin, SetupFailure& failure) override;

 private:
  TimingRequest timing_;
  LineLost lost_;
  ChardevChip chip_;
  std::unique_ptr<ChardevLine> input_;
  std::unique_ptr<ChardevOutput> output_;
};

}  // namespace board
