// pulsecap's recording: the line's spans written as OOK pulse data in
// packets, each written whole and flushed as it ends, so that a recording
// stopped at any point is a complete file; and every protocol's decoder fed
// the pulses a receiver's timer measures as they come (those the live
// decoding takes), for the status line's frame counts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pulse/frame_decoder.h"
#include "pulsecap/frame_analysis.h"
#include "recording/ook_writer.h"

namespace pulsecap {

class Recorder {
 public:
  static constexpr std::uint64_t kQuietMicros = 100000;
  static constexpr std::size_t kPacketLines = 1024;
  static constexpr std::size_t kPacketTailLines = 256;
  static constexpr std::uint64_t kPacketMicros = 1000000;

  // `formats`: each protocol's windows, in the protocol list's order
  // (scaled by PULSE_SCALE, as the receivers scale theirs).
  Recorder(std::FILE* out, const std::vector<pulse::SignalFormat>& formats);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Counts and decodes as it would while writing nothing: pulsecap
  // decoding without a recording.
  void discard() { writes_ = false; }

  // The header, naming the line and the timing ("edge" or "poll").
  void header(const std::string& source, const char* timing);

  // The line was at `level` for `us`; `lost` when edge timing lost edges
  // within it (the span then holds pulses merged into one, and the line is
  // marked lost). A long LOW (kQuietMicros or more) ends a packet, as a gap
  // between frames does. A packet of kPacketLines lines, or of
  // kPacketMicros, ends at its last LOW longer than every window of every
  // protocol (no frame holds one), its lines after it opening the next;
  // with no such LOW, a packet of kPacketLines lines ends after the longest
  // LOW of its last kPacketTailLines lines.
  void span(int level, std::uint64_t us, bool lost = false);

  // A pulse as the receivers' timer measured it (receiver_pulses.h): the
  // frame counts decode these.
  void timed(const Pulse& p);

  // Writes what is left: a last HIGH, the packet being built, and the time
  // lost to an output that had no room, waiting for it.
  void finish();

  // Writes through `output` from now on (recording::OokWriter::writeThrough).
  void writeThrough(recording::TextOutput& output) { writer_.writeThrough(output); }
  // Time (us) lost to an output that had no room.
  std::uint64_t lostMicros() const { return writer_.lostMicros(); }

  bool failed() const { return writer_.failed(); }
  int error() const { return writer_.error(); }
  std::uint64_t pulses() const { return pulses_; }
  // Lines written marked lost.
  std::uint64_t lostLines() const { return lostLines_; }
  // Frames decoded so far, by the protocol's place in the protocol list.
  unsigned long frames(std::size_t protocol) const { return frames_[protocol]; }

 private:
  recording::OokWriter writer_;
  bool writes_ = true;
  std::uint64_t mark_ = 0;
  std::uint8_t lost_ = 0;  // of the line being built
  std::uint64_t quiet_ = 0;  // us: every protocol's longest window
  std::uint64_t pulses_ = 0;
  std::uint64_t lostLines_ = 0;
  std::vector<pulse::SignalFormat> formats_;  // the decoders point at these
  std::vector<pulse::FrameDecoder> live_;
  std::vector<unsigned long> frames_;
};

}  // namespace pulsecap
