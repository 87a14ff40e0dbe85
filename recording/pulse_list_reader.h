// A recording already in memory, read as a file is: for tests and for
// programs that build a short recording themselves.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "recording/pulse_reader.h"

namespace recording {

class PulseListReader : public PulseReader {
 public:
  explicit PulseListReader(std::vector<PulsePair> pulses) : pulses_(std::move(pulses)) {}
  bool next(PulsePair& pair) override {
    if (next_ == pulses_.size()) return false;
    startsPacket_ = next_ == 0;
    pair = pulses_[next_++];
    return true;
  }

 private:
  std::vector<PulsePair> pulses_;
  std::size_t next_ = 0;
};

}  // namespace recording
