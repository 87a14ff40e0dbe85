// The backend of a run without a board: its input line a replay of a
// recording (GPIO_REPLAY), its output line a recording of what it is driven
// to (GPIO_RECORD). Either may be absent; a pin made what is absent is
// refused as a setting. Every pin is the one line of each: a replay is of
// one line, a recording of one. The recording's file is opened when a pin
// is first made an output, so that a program that only listens never
// touches it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gpio/line_backend.h"
#include "gpio/recording_line.h"
#include "gpio/replay_source.h"

namespace board {

class SimulatedBackend : public LineBackend {
 public:
  // Opens the recording, or says why it cannot (null, with `failure`).
  using RecordingOpener = std::function<std::unique_ptr<RecordingLine>(SetupFailure& failure)>;

  SimulatedBackend(std::unique_ptr<ReplaySource> replay, std::unique_ptr<RecordingLine> recording)
      : replay_(std::move(replay)), recording_(std::move(recording)) {}
  SimulatedBackend(std::unique_ptr<ReplaySource> replay, RecordingOpener openRecording)
      : replay_(std::move(replay)), openRecording_(std::move(openRecording)) {}

  InputLine* openInput(int pin, SetupFailure& failure) override {
    if (replay_) return replay_.get();
    failure = {SetupError::BadSetting, "pinMode(" + std::to_string(pin) +
                                           ", INPUT): GPIO_RECORD records an output line only; "
                                           "GPIO_REPLAY=FILE gives an input line"};
    return nullptr;
  }

  OutputLine* openOutput(int pin, SetupFailure& failure) override {
    if (!recording_ && openRecording_) {
      recording_ = openRecording_(failure);
      if (!recording_) return nullptr;
      openRecording_ = nullptr;
    }
    if (recording_) return recording_.get();
    failure = {SetupError::BadSetting, "pinMode(" + std::to_string(pin) +
                                           ", OUTPUT): a replay (GPIO_REPLAY) has no output line; "
                                           "GPIO_RECORD=FILE records what it is driven to"};
    return nullptr;
  }

  InputLine* readyInput() override { return replay_.get(); }

  ReplaySource* replay() const { return replay_.get(); }

 private:
  std::unique_ptr<ReplaySource> replay_;
  std::unique_ptr<RecordingLine> recording_;
  RecordingOpener openRecording_;
};

}  // namespace board
