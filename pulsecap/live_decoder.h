// pulsecap --decode: every protocol listens to the pulses as they come, on
// its own, with the analysis's attempt tracker, and each frame decoded is a
// line on standard output as it arrives, flushed: in words, or as a JSON
// object (--json). With -v, an attempt that reached the middle of its frame
// and failed is a line on standard error, in the analysis's terms, at most
// kNearMissesPerSecond a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "pulsecap/frame_analysis.h"
#include "recording/ook_writer.h"

namespace pulsecap {

constexpr unsigned kNearMissesPerSecond = 2;

class LiveDecoder {
 public:
  // `wallStartNanos`: the real time (CLOCK_REALTIME) when listening began,
  // which a pulse's end, in us since then, is added to.
  // `formats`: each protocol's windows, in the protocol list's order
  // (scaled by PULSE_SCALE, as the receivers scale theirs).
  LiveDecoder(bool json, bool verbose, std::int64_t wallStartNanos,
              const std::vector<pulse::SignalFormat>& formats, std::FILE* out, std::FILE* diagnostics);

  void pulse(const Pulse& p);

  // Called before each frame line is written: a status line on the same
  // terminal is cleared there, so that the two never run together.
  void beforeEachLine(std::function<void()> clear) { beforeLine_ = std::move(clear); }

  // From now on, frame lines go to `output` (written on its own thread);
  // a line it has no room for is not written, and counted.
  void writeThrough(recording::TextOutput& output) { output_ = &output; }

  // Frames decoded so far, and whether a frame line could not be written.
  unsigned long frames() const { return frames_; }
  bool failed() const { return failed_ || (output_ != nullptr && output_->failed()); }
  // The system's error number of the write that failed.
  int error() const { return failed_ || output_ == nullptr ? error_ : output_->error(); }
  // Frame lines an output had no room for.
  unsigned long unwritten() const { return unwritten_; }
  // Near misses held back (-v) since the last one told.
  unsigned long missesUnsaid() const { return missesUnsaid_; }

 private:
  void nearMiss(const char* protocol, const Attempt& a, std::uint64_t at);

  bool json_, verbose_;
  std::int64_t wallStart_;
  std::FILE* out_;
  std::FILE* diagnostics_;
  std::vector<AttemptTracker> trackers_;
  unsigned long frames_ = 0;
  bool failed_ = false;
  int error_ = 0;
  std::function<void()> beforeLine_;
  recording::TextOutput* output_ = nullptr;
  unsigned long unwritten_ = 0;
  // Near misses: how many were said in the current second, and left unsaid.
  std::uint64_t missSecond_ = 0;
  unsigned missesSaid_ = 0;
  unsigned long missesUnsaid_ = 0;
};

// "2026-12-22 11:20:03.123" in local time, and "2026-12-22T10:20:03.123Z".
std::string localTimeText(std::int64_t wallNanos);
std::string utcTimeText(std::int64_t wallNanos);

}  // namespace pulsecap
