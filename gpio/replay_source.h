// The replayed line as an input line: it reads a recording on the clock it
// is handed, by level (ReplayLine) or by edges (ReplayEdges) as GPIO_TIMING
// asks. Every pin reads it: a replay is of one line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gpio/clock.h"
#include "gpio/input_line.h"
#include "gpio/replay_edges.h"
#include "gpio/replay_line.h"
#include "recording/pulse_reader.h"

namespace board {

class ReplaySource : public InputLine {
 public:
  // `ended` is called when the recording has played to its end (see
  // level()); edge timing calls it from its wait, at the last edge. The
  // replay's time 0 is now on `clock`, once the first lines are read.
  ReplaySource(std::unique_ptr<recording::PulseReader> pulses, Clock& clock, bool edgeTiming,
               std::function<void()> ended, std::string description)
      : pulses_(std::move(pulses)),
        line_(*pulses_, !edgeTiming),
        clock_(&clock),
        origin_(clock.nowMicros()),
        edges_(line_, clock, origin_, ended),
        edgeTiming_(edgeTiming),
        ended_(std::move(ended)),
        description_(std::move(description)) {}
  ReplaySource(const ReplaySource&) = delete;
  ReplaySource& operator=(const ReplaySource&) = delete;

  // The first read after the end still returns the level (HIGH), so a
  // pulse that the recording's last edge closes is measured; the end is
  // reported at the next read, when the program would wait past it.
  int level() override {
    const int level = line_.levelAt(clock_->nowMicros() - origin_);
    if (line_.ended()) {
      if (endSeen_ && ended_) ended_();
      endSeen_ = true;
    }
    return level;
  }

  // Polling on the virtual clock: the level the line holds from now on
  // (`from`, the clock's us) and for how many us (`count`), up to its next
  // change; false when the recording has played to its end, where each
  // read must be made for the end to be found.
  bool steady(int& level, std::uint64_t& from, std::uint64_t& count) {
    const std::uint64_t now = clock_->nowMicros();
    std::uint64_t until = 0;
    if (!line_.steadyAt(now - origin_, level, until)) return false;
    from = now;
    count = origin_ + until - now;
    return true;
  }
  // `reads` level reads made at once within such a span.
  void countReads(std::uint64_t reads) { line_.countReads(reads); }

  EdgeSource* edges() override { return edgeTiming_ ? &edges_ : nullptr; }
  std::string description() const override { return description_; }

  // Where the replay is now, in us since its time 0, without moving the
  // virtual clock.
  std::uint64_t time() const { return clock_->nowMicros() - origin_; }
  // The replay's time 0 on its clock, in us.
  std::uint64_t originMicros() const { return origin_; }
  bool finished() const { return line_.ended(); }
  // Where the recording was cut, once read to the cut (PulseReader::cut()).
  const std::string& cut() const { return pulses_->cut(); }
  std::uint64_t reads() const { return line_.reads(); }
  // The recording's length, once played to its end (us).
  std::uint64_t length() const { return line_.length(); }
  // Why the recording ended early, if it did (a fault in it further on).
  const std::string& error() const { return line_.error(); }

 private:
  std::unique_ptr<recording::PulseReader> pulses_;
  ReplayLine line_;
  Clock* clock_;
  std::uint64_t origin_;  // us on the clock at the replay's time 0
  ReplayEdges edges_;
  bool edgeTiming_;
  std::function<void()> ended_;
  bool endSeen_ = false;  // a level read has found the recording over
  std::string description_;
};

}  // namespace board
