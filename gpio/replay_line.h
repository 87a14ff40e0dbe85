// A line that plays a recording: HIGH for each MARK, LOW for each SPACE,
// back to back, starting at time 0. The recording is read as it plays, a
// few lines ahead of the clock, so that a replay of any length costs the
// same memory, and a pipe plays as a file does.
//
// A line that holds lost edges (PulsePair::lost) plays as the live edge
// timing heard it: by edges, the edge that ends the lost span says events
// were lost before it; by level, the lost span holds a LOW of kLostPulseMicros
// at its end (in a lost MARK, between two HIGHs), which no window takes, so
// that the pulse timer fails the pulse as it fails a lost one by edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "recording/pulse_pair.h"
#include "recording/pulse_reader.h"

namespace board {

constexpr std::uint64_t kLostPulseMicros = 20;

class ReplayLine {
 public:
  // Plays what `pulses` reads (kept by the caller); `byLevel` when the line
  // is read by level (polling), which is when a lost span plays as a short
  // LOW.
  ReplayLine(recording::PulseReader& pulses, bool byLevel);

  // Level at time `t` us since the start. Times must not go backwards
  // between calls: the line keeps the time of its next level change, so a
  // read costs one comparison unless the line has changed since the last.
  int levelAt(std::uint64_t t) {
    ++reads_;
    if (t >= nextEdge_) advance(t);
    return level_;
  }

  // For polls on the virtual clock worked out at once: the level at `t`
  // and the time of the line's next change after it, as levelAt() would
  // find them but without counting a read; false when the recording has
  // played to its end by `t` (no change comes: every read must be made).
  bool steadyAt(std::uint64_t t, int& level, std::uint64_t& until) {
    if (t >= nextEdge_) advance(t);
    if (ended_) return false;
    level = level_;
    until = nextEdge_;
    return true;
  }
  // Level reads made at once, between two changes of the line.
  void countReads(std::uint64_t n) { reads_ += n; }

  // True once the last SPACE has elapsed at the latest levelAt() time.
  bool ended() const { return ended_; }

  // Level reads so far: a benchmark counts the polls of a loop with it.
  std::uint64_t reads() const { return reads_; }

  // Edge `i` (counted from the first of the recording): its time in us and
  // the events lost just before it. Even edges fall (end of a MARK), odd
  // ones rise (end of a SPACE); zero-length spans give two equal times.
  // False past the last edge.
  bool edge(std::size_t i, std::uint64_t& time, std::uint32_t& lost);

  // The edge reader needs no edge before `i` again.
  void release(std::size_t i);

  // The time of the last edge, once the recording has been read to its end.
  std::uint64_t length() const { return length_; }

  // What went wrong reading the recording, if it ended on an error: the
  // replay then ends there.
  const std::string& error() const { return error_; }

 private:
  struct Change {
    std::uint64_t time;
    std::uint32_t lost;
  };

  bool fetch();  // reads one more line into changes_; false at the end
  void push(std::uint64_t time, std::uint32_t lost = 0) { changes_.push_back({time, lost}); }
  void advance(std::uint64_t t);
  void trim();

  recording::PulseReader* pulses_;
  bool byLevel_;
  bool readToEnd_ = false;
  std::string error_;
  std::deque<Change> changes_;  // edges not yet passed by every reader
  std::size_t base_ = 0;        // the index of changes_.front()
  std::size_t cursor_ = 0;      // first edge after the latest time read
  std::size_t released_ = 0;    // the edge reader's first edge still needed
  bool edgesRead_ = false;      // the edge reader has read
  std::uint64_t t_ = 0;         // the end of the lines read so far, us
  std::uint64_t length_ = 0;
  std::uint64_t nextEdge_ = std::numeric_limits<std::uint64_t>::max();
  int level_ = 1;
  bool ended_ = true;
  std::uint64_t reads_ = 0;
};

}  // namespace board
