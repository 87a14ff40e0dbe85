// HIGH and LOW spans joined into MARK SPACE pulses, spans of one level
// merged, handed to the OOK writer, which splits what is over an hour.
#pragma once

#include <cstdint>

#include "recording/ook_writer.h"
#include "recording/span_sink.h"

namespace recording {

class PulseJoiner : public SpanSink {
 public:
  explicit PulseJoiner(OokWriter& out) : out_(out) {}
  void high(std::uint64_t us) override {
    if (space_ > 0) flushLine();
    mark_ += us;
  }
  void low(std::uint64_t us) override { space_ += us; }
  void endPacket() override {
    flushLine();
    out_.endPacket();
  }
  bool failed() const override { return out_.failed(); }

 private:
  void flushLine() {
    if (mark_ == 0 && space_ == 0) return;
    out_.pulse(mark_, space_);
    mark_ = space_ = 0;
  }
  OokWriter& out_;
  std::uint64_t mark_ = 0, space_ = 0;
};

}  // namespace recording
