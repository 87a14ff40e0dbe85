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
// or more (a long one after a frame's gap), and at the end: the span under way is then ended where the clock
// stands (a HIGH set at the very end lasted nothing, and is no line).
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "recording/ook_writer.h"

namespace board {

constexpr std::uint64_t kRecordingGapMicros = 100000;
// A packet this long ends at its next LOW of a frame's gap or more, so that
// what is held stays bounded over frames sent back to back for hours.
constexpr std::size_t kLongPacketLines = 65536;
// The longest packet, gap or none: its room is made before the first edge.
constexpr std::size_t kMostPacketLines = 2 * kLongPacketLines;
constexpr std::uint64_t kFrameGapMicros = 10000;

// Writes to a file descriptor that never holds the sender: the descriptor is
// made non-blocking, and a write that finds no room (a FIFO whose reader
// stopped reading) waits for it in short polls that end when the stop flag
// is set, so that a signal ends the send at once. Text goes in whole lines:
// when a write of a regular file is cut short (a file size limit), the file
// is cut back to its last whole line and the write fails with the reason.
class RecordingFd : public recording::TextOutput {
 public:
  RecordingFd(int fd, bool regular) : fd_(fd), regular_(regular) {}
  bool take(std::string& text, bool wait) override;
  bool failed() const override { return error_ != 0; }
  int error() const override { return error_; }

 private:
  int fd_;
  bool regular_;
  int error_ = 0;
};

class RecordingLine : public OutputLine {
 public:
  // Writes to `fd`, which it closes at the end; `originNanos` is the
  // recording's time 0 on `clock`. The header, with `comments`, is written
  // at once.
  RecordingLine(int fd, std::string path, Clock& clock, std::uint64_t originNanos,
                const std::vector<std::string>& comments);
  // The same on the descriptor of `out`, a stream nothing was written to
  // yet, which it closes at once.
  RecordingLine(std::FILE* out, std::string path, Clock& clock, std::uint64_t originNanos,
                const std::vector<std::string>& comments);

  // A flag a signal handler sets to stop a send: once set, a write into a
  // recording that waits for room gives up (EINTR), and so does every one
  // after it. For the whole process; null (the default) waits for ever.
  static void stopWaitingWhen(const volatile std::sig_atomic_t* flag);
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

  int fd_;
  RecordingFd output_;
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
