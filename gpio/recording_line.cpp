#include "gpio/recording_line.h"

#include <cerrno>
#include <cstring>

namespace board {

RecordingLine::RecordingLine(std::FILE* out, std::string path, Clock& clock, std::uint64_t originNanos,
                             const std::vector<std::string>& comments)
    : out_(out), path_(std::move(path)), clock_(&clock), origin_(originNanos), writer_(out) {
  writer_.header(comments);
}

RecordingLine::~RecordingLine() {
  std::string error;
  finish(error);
}

std::uint64_t RecordingLine::nowMicros() {
  const std::uint64_t now = clock_->nowNanos();
  return now > origin_ ? (now - origin_ + 500) / 1000 : 0;
}

bool RecordingLine::writeError(std::string& error) const {
  if (!writer_.failed()) return false;
  error = "GPIO_RECORD: cannot write " + path_ + ": " + std::strerror(writer_.error());
  return true;
}

bool RecordingLine::setLevel(int level, std::string& error) {
  if (finished_) {
    error = "GPIO_RECORD: " + path_ + " is closed";
    return false;
  }
  level = level ? 1 : 0;
  if (level == level_) return !writeError(error);
  const std::uint64_t now = nowMicros();
  const std::uint64_t span = now - since_;
  if (level == 1) {
    // A LOW ends: with the HIGH before it, a line; alone, at the start, a
    // line of MARK 0.
    if (haveMark_ || span > 0) writer_.pulse(haveMark_ ? mark_ : 0, span);
    if (span >= kRecordingGapMicros) writer_.endPacket();
    haveMark_ = false;
  } else {
    mark_ = span;
    haveMark_ = true;
  }
  level_ = level;
  since_ = now;
  return !writeError(error);
}

bool RecordingLine::finish(std::string& error) {
  if (finished_) return !writeError(error);
  const std::uint64_t span = nowMicros() - since_;
  if (level_ == 1) {
    if (span > 0) writer_.pulse(span, 0);
  } else if (haveMark_ || span > 0) {
    writer_.pulse(haveMark_ ? mark_ : 0, span);
  }
  writer_.endPacket();
  finished_ = true;
  const bool failed = writeError(error);
  if (std::fclose(out_) != 0 && !failed) {
    error = "GPIO_RECORD: cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return !failed;
}

}  // namespace board
