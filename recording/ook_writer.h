// Writer of OOK pulse-data files, the format ook_reader.h reads (and
// rtl_433 reads with -r): the one writer of recordings, for pulsecap and
// pulsegen alike.
//
//   ;pulse data          the header, then the writer's own comment lines
//   ;version 1
//   ;timescale 1us
//   ;ook 2 pulses        one packet: its line count, its lines, ";end"
//   300 2750
//   300 10000
//   ;end
//
// A line holds at most kMaxPulseMicros of either level, as the reader
// demands: a longer span is split over several lines with the other level 0
// between its parts ("MAX 0" lines for HIGH; "MARK MAX", then "0 REST" for
// LOW), so the file replays as one span. The split lines make packets of
// their own: a reader that takes each packet apart (rtl_433) meets a frame
// after an hour of one level at the start of a packet, as after any gap.
//
// A line whose lengths hold lost edges (PulsePair::lost) opens a packet,
// after a ";lost mark", ";lost space" or ";lost mark space" line: a header
// line to other readers of the format, the mark to ours.
//
// Comment lines are written escaped (commentText), so that no text given
// can end the comment and add lines of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "recording/pulse_pair.h"

namespace recording {

// `text` as a comment line may hold it: a backslash doubled, control
// characters (a newline among them) as \xHH.
std::string commentText(const std::string& text);

// Where a writer's text goes when it is not written straight to its file:
// a buffer another thread writes from (pulsecap/background_output.h).
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // Takes `text` (and may move it away), or refuses it, false, when it has
  // no room for it now; with `wait`, waits for room instead.
  virtual bool take(std::string& text, bool wait) = 0;
  // Whether a write has failed, and the system's error number of it.
  virtual bool failed() const = 0;
  virtual int error() const = 0;
};

class OokWriter {
 public:
  explicit OokWriter(std::FILE* out) : out_(out) {}

  // From now on, text goes to `output` instead of the file. A packet it
  // refuses is lost: its time is written, with the time of every packet
  // lost after it, as one line marked ";lost mark space" that opens the
  // next packet it takes, so that the recording keeps the time the line
  // was listened to.
  void writeThrough(TextOutput& output) { output_ = &output; }

  // Time (us) and packets lost so far to an output that had no room.
  std::uint64_t lostMicros() const { return lostMicrosTotal_; }
  std::uint64_t lostPackets() const { return lostPackets_; }

  // The format's three header lines, then ";" and each of `comments`;
  // flushed.
  void header(const std::vector<std::string>& comments = {});

  // HIGH for `mark` us, then LOW for `space` us, into the packet being
  // built; split over lines when a span is over an hour. `lost` marks the
  // line as lost (kLostInMark, kLostInSpace).
  void pulse(std::uint64_t mark, std::uint64_t space, std::uint8_t lost = 0);

  // Room for a packet of `lines` lines, made now, so that building one that
  // long allocates nothing (a sender writing as it sends).
  void reserveLines(std::size_t lines) { packet_.reserve(lines); }

  // Lines in the packet being built, and the time they hold (us).
  std::size_t packetLines() const { return packet_.size(); }
  std::uint64_t packetMicros() const { return packetMicros_; }

  // The packet being built may end after its last line (a LOW no frame
  // holds): endPacketAtMark() ends it there.
  void markEnd() { endMark_ = packet_.size(); }
  // Marks the end after the longest LOW of the packet's last `tail` lines
  // (the latest of equal ones): where a frame is least likely under way
  // when no LOW no frame holds has come.
  void markEndAtLongestLow(std::size_t tail);
  // Writes the packet being built up to the last end marked, keeping the
  // lines after it as the start of the next; false, and nothing written,
  // when no end is marked in it.
  bool endPacketAtMark();

  // Writes the packet being built, whole, and flushes; nothing when it is
  // empty.
  void endPacket();

  // Writes what was lost to the output and not yet written, waiting for
  // room: at the end of a recording.
  void writeLost();

  // Packets written so far.
  std::uint64_t packets() const { return packets_; }

  // Whether any write or flush so far has failed, and the system's error
  // number of the first that did.
  bool failed() const { return failed_ || (output_ != nullptr && output_->failed()); }
  int error() const { return failed_ || output_ == nullptr ? error_ : output_->error(); }

 private:
  // Writes `text`, or hands it to the output; `wait`: for room.
  void emit(std::string& text, std::uint64_t mark, std::uint64_t space, bool wait);

  TextOutput* output_ = nullptr;
  // Lost to the output and not yet written: a HIGH of `lostMark_`, then a
  // LOW of `lostSpace_`.
  std::uint64_t lostMark_ = 0, lostSpace_ = 0;
  bool lostPending_ = false;
  std::uint64_t lostMicrosTotal_ = 0, lostPackets_ = 0;

  std::FILE* out_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> packet_;
  std::uint64_t packetMicros_ = 0;
  std::size_t endMark_ = 0;  // lines of packet_ before the end marked; 0: none
  std::uint64_t packets_ = 0;
  std::uint8_t lost_ = 0;  // the lost mark of the packet being built
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace recording
