// The one clock the board layer runs on, handed to whatever times or waits:
// the facade's micros() and delay(), a replayed line, its edges, a
// recording output line, the sending loop. Two backends: the monotonic
// clock (which the kernel also stamps GPIO edge events with), and a virtual
// clock that moves only when read or slept on, so that an hour-long
// recording plays in moments with every measurement exact.
#pragma once

#include <cstdint>

namespace board {

// On the virtual clock every poll's read of micros() moves time on by this
// much.
constexpr std::uint64_t kVirtualPollMicros = 1;

class Clock {
 public:
  virtual ~Clock() = default;

  // Microseconds, as a poll reads them: on the virtual clock each read moves
  // time on by kVirtualPollMicros, so that a busy loop sees time pass.
  virtual std::uint64_t micros() = 0;

  // Microseconds and nanoseconds now, without moving the virtual clock.
  virtual std::uint64_t nowMicros() = 0;
  virtual std::uint64_t nowNanos() = 0;

  // Blocks until `nanos` on this clock (returns at once when it has
  // passed). The virtual clock moves on to it instead, rounded up to the
  // microsecond, and never back.
  virtual void sleepUntil(std::uint64_t nanos) = 0;

  // Reads the clock in a busy loop until `nanos`, for the last stretch
  // before a deadline that a sleep would overshoot. The virtual clock moves
  // on to it as a sleep does.
  virtual void spinUntil(std::uint64_t nanos) = 0;

  // Blocks for `micros`; the virtual clock moves on by that much at once.
  virtual void sleepFor(std::uint64_t micros) = 0;
};

class MonotonicClock final : public Clock {
 public:
  std::uint64_t micros() override;
  std::uint64_t nowMicros() override;
  std::uint64_t nowNanos() override;
  void sleepUntil(std::uint64_t nanos) override;
  void spinUntil(std::uint64_t nanos) override;
  void sleepFor(std::uint64_t micros) override;
};

// Starts at 0 us.
class VirtualClock final : public Clock {
 public:
  std::uint64_t micros() override {
    const std::uint64_t now = now_;
    now_ += kVirtualPollMicros;
    return now;
  }
  std::uint64_t nowMicros() override { return now_; }
  std::uint64_t nowNanos() override { return now_ * 1000u; }
  void sleepUntil(std::uint64_t nanos) override {
    const std::uint64_t micros = (nanos + 999) / 1000;
    if (micros > now_) now_ = micros;
  }
  void spinUntil(std::uint64_t nanos) override { sleepUntil(nanos); }
  void sleepFor(std::uint64_t micros) override { now_ += micros; }

 private:
  std::uint64_t now_ = 0;  // us
};

}  // namespace board
