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
#include <functional>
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

// The line counts of packets a writer has not made yet, so that it may
// write a long packet as it is made: its ";ook N pulses" line comes first.
class PacketLines {
 public:
  virtual ~PacketLines() = default;
  // The line count of the writer's packet `packet` (0: its first), one of
  // `threshold` lines or more; false when it cannot be told.
  virtual bool linesOf(std::uint64_t packet, std::uint64_t& lines) = 0;
};

class OokWriter {
 public:
  explicit OokWriter(std::FILE* out) : out_(out) {}

  // From now on, a packet that reaches `threshold` lines is written as it
  // is made, its count of lines from `lines`, `threshold` lines at a time,
  // so that what is held does not grow with it; the file is the same.
  // Not for a writer that ends packets at a mark or writes through an
  // output.
  void streamLongPackets(PacketLines& lines, std::size_t threshold) {
    streamLines_ = &lines;
    streamThreshold_ = threshold > 0 ? threshold : 1;
  }

  // From now on, nothing is written: each packet's count of lines is
  // handed to `count` with its number (0: the first) where it would be
  // written, and no line is held. `count` returning false makes the
  // writer failed, so that what makes the packets stops.
  void countLines(std::function<bool(std::uint64_t packet, std::uint64_t lines)> count) {
    count_ = std::move(count);
  }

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
  std::size_t packetLines() const { return packet_.size() + streamed_ + counted_; }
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
  // A line into the packet being built.
  void addLine(std::uint64_t mark, std::uint64_t space);
  // The mark of a lost packet, when there is one; the mark then cleared.
  std::string lostText();
  // Writes the lines held of a long packet, after its ";ook" line first.
  void writeHeld();

  PacketLines* streamLines_ = nullptr;
  std::size_t streamThreshold_ = 0;
  std::uint64_t streamed_ = 0;      // lines of the packet being built written already
  std::uint64_t streamTotal_ = 0;   // and its count of lines, told when its first were
  std::function<bool(std::uint64_t, std::uint64_t)> count_;
  std::uint64_t counted_ = 0;       // lines of the packet being built, counted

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
