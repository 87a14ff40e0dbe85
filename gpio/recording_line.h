// An output line that drives no pin: each level change is timed on the
// clock it is handed and written as an OOK recording (recording/ook_writer.h),
// so that what the line was driven to can be replayed (GPIO_REPLAY) or
// compared: exact on the virtual clock, as it happened on the monotonic one.
//
// The line is LOW from its time 0 (a transmitter's data pin at rest); a LOW
// there before the first HIGH is written as a line of MARK 0, so that the
// recording keeps its time. Each change's time is rounded to the
// microsecond, and the spans are the differences, so that rounding never
// adds up along the recording. A packet ends after a LOW of kRecordingGapMicros
// or more, and at the end: the span under way is then ended where the clock
// stands (a HIGH set at the very end lasted nothing, and is no line).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "recording/ook_writer.h"

namespace board {

constexpr std::uint64_t kRecordingGapMicros = 100000;

class RecordingLine : public OutputLine {
 public:
  // Writes to `out`, which it closes at the end; `originNanos` is the
  // recording's time 0 on `clock`. The header, with `comments`, is written
  // at once.
  RecordingLine(std::FILE* out, std::string path, Clock& clock, std::uint64_t originNanos,
                const std::vector<std::string>& comments);
  ~RecordingLine() override;
  RecordingLine(const RecordingLine&) = delete;
  RecordingLine& operator=(const RecordingLine&) = delete;

  bool setLevel(int level, std::string& error) override;
  std::string description() const override { return "recording to " + path_; }

  // Ends the span under way now, writes what is left and closes the file.
  // False with `error` when a write failed, now or before. Nothing more is
  // recorded after it.
  bool finish(std::string& error) override;

 private:
  std::uint64_t nowMicros();  // since time 0, rounded
  bool writeError(std::string& error) const;

  std::FILE* out_;
  std::string path_;
  Clock* clock_;
  std::uint64_t origin_;  // ns
  recording::OokWriter writer_;
  int level_ = 0;
  std::uint64_t since_ = 0;  // us: when the level began
  std::uint64_t mark_ = 0;   // us: the HIGH before the LOW under way, when haveMark_
  bool haveMark_ = false;
  bool finished_ = false;
};

}  // namespace board
