// Where a waveform goes, a level at a time: spans of one level in a row are
// one span, HIGH then LOW. The OOK writer's joiner is one sink (a file); a
// sender's list of spans another (a line).
#pragma once

#include <cstdint>

namespace recording {

class SpanSink {
 public:
  virtual ~SpanSink() = default;
  virtual void high(std::uint64_t us) = 0;
  virtual void low(std::uint64_t us) = 0;
  // Ends a packet (a frame with what came before it): a file's ";end".
  virtual void endPacket() = 0;
  // True once the sink cannot take more (a failed write).
  virtual bool failed() const = 0;
};

}  // namespace recording
