// The replayed line as the board layer's line source: every pin reads a
// recording, on the replay's clock, by level (ReplayLine) or by edges
// (ReplayEdges) as GPIO_TIMING asks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpio/line_source.h"
#include "gpio/replay_clock.h"
#include "gpio/replay_edges.h"
#include "gpio/replay_line.h"
#include "recording/pulse_pair.h"
#include "recording/pulse_reader.h"

namespace board {

class ReplaySource : public LineSource {
 public:
  // `ended` is called when the recording has played to its end (see
  // level()); edge timing calls it from its wait, at the last edge.
  ReplaySource(std::unique_ptr<recording::PulseReader> pulses, ReplayClockState& clock,
               bool edgeTiming, void (*ended)(), std::string description)
      : pulses_(std::move(pulses)),
        line_(*pulses_, !edgeTiming),
        edges_(line_, clock, ended),
        clock_(&clock),
        edgeTiming_(edgeTiming),
        ended_(ended),
        description_(std::move(description)) {}
  ReplaySource(const ReplaySource&) = delete;
  ReplaySource& operator=(const ReplaySource&) = delete;

  // The replayed line is an input whatever the pin.
  bool makeInput(int, SetupFailure&) override { return true; }

  // The first read after the end still returns the level (HIGH), so a
  // pulse that the recording's last edge closes is measured; the end is
  // reported at the next read, when the program would wait past it.
  int level(int) override {
    const int level = line_.levelAt(clock_->sinceStart());
    if (line_.ended()) {
      if (endSeen_) ended_();
      endSeen_ = true;
    }
    return level;
  }

  EdgeSource* edges() override { return edgeTiming_ ? &edges_ : nullptr; }
  std::string description() const override { return description_; }

  bool finished() const { return line_.ended(); }
  std::uint64_t reads() const { return line_.reads(); }
  // The recording's length, once played to its end (us).
  std::uint64_t length() const { return line_.length(); }
  // Why the recording ended early, if it did (a fault in it further on).
  const std::string& error() const { return line_.error(); }

 private:
  std::unique_ptr<recording::PulseReader> pulses_;
  ReplayLine line_;
  ReplayEdges edges_;
  ReplayClockState* clock_;
  bool edgeTiming_;
  void (*ended_)();
  bool endSeen_ = false;  // a level read has found the recording over
  std::string description_;
};

}  // namespace board
