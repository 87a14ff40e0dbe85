// The frames of a plan, made one at a time as the send takes them: what is
// held while sending is the plan's pieces (one repeat of each frame item,
// the pulses of each recording) and one frame, whatever the count of
// repeats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpio/frame_sender.h"
#include "pulsesend/send_plan.h"

namespace pulsesend {

// The pulses of a recording are sent this many at a time, each such stretch
// a frame without margin.
constexpr std::size_t kRecordingPulsesAFrame = 256;

class PlanFrames : public board::FrameSource {
 public:
  explicit PlanFrames(const SendPlan& plan) : plan_(plan) {}
  bool next(board::TimedFrame& frame) override;
  std::size_t maxSpans() const override;

 private:
  const SendPlan& plan_;
  std::size_t piece_ = 0;
  std::uint64_t at_ = 0;  // the frame (or the first pulse) of the piece next
};

}  // namespace pulsesend
