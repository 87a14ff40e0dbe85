// Reader for OOK pulse-data text files, the format rtl_433 writes with
// `-w OOK:FILE` and reads with `-r FILE`.
//
//   ;pulse data          lines that start with ';' are headers and are skipped
//   ;version 1
//   ;timescale 1us
//   ;ook 26 pulses
//   300 2750             MARK SPACE: HIGH for MARK us, then LOW for SPACE us
//   300 1380
//   ;end
//
// Every pulse line follows the previous one back to back, across packets.
// MARK may be 0, for a recording that starts LOW.
//
//   ;lost space          the next pulse line's SPACE (or "mark", or both)
//                        holds edges that edge timing lost: its length is
//                        no real pulse (PulsePair::lost)
//
// The writer beside it is ook_writer.h; recording_file.h reads a file of
// either format this reader or the VCD reader takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "recording/bounded_line.h"
#include "recording/input_file.h"
#include "recording/pulse_pair.h"
#include "recording/pulse_reader.h"

namespace recording {

// Pulse lines one at a time from `in`, named `name` in errors.
class OokReader : public PulseReader {
 public:
  OokReader(std::istream& in, std::string name)
      : in_(in), file_(dynamic_cast<InputFile*>(in.rdbuf())), name_(std::move(name)) {}
  bool next(PulsePair& pair) override;

  // The unit of the header's ";timescale" line ("1us"), blanks trimmed;
  // empty when none was read. Known once the first pulse line is read.
  const std::string& timescale() const { return timescale_; }

  // Once the reader is at the end: "NAME:LINE: ..." when the last packet
  // says the file was cut at a line's end, empty otherwise. It was when a
  // ";ook N pulses" header is followed by fewer than N pulse lines and no
  // ";end", or when the packets before it ended with ";end" and it does
  // not. A recording whose packets never end with ";end" and whose headers
  // give no count (other tools') is never found cut so.
  const std::string& packetCut() const { return packetCut_; }

 private:
  std::istream& in_;
  InputFile* file_;  // the stream's own buffer, read straight, when it is a file's
  std::string name_;
  std::string line_;
  std::string timescale_;
  unsigned long number_ = 0;  // of the line read last
  unsigned long pulses_ = 0;
  std::uint8_t lost_ = 0;     // marked for the next pulse line
  bool packetOpened_ = false;  // a ";ook" line since the last pulse line
  bool packetOpen_ = false;     // a ";ook" line and no ";end" after it
  long packetCount_ = -1;       // N of its ";ook N pulses"; -1 when none
  unsigned long packetPulses_ = 0;  // pulse lines since it
  bool endSeen_ = false;        // a packet before ended with ";end"
  std::string packetCut_;
};

// Reads pulse lines from `in`. On success fills `pulses` and returns true.
// On failure returns false with `error` as "NAME:LINE: reason" (or
// "NAME: reason" when no line is to blame); `pulses` is then unspecified.
// When `packetStarts` is given, it gets the index in `pulses` of the first
// pulse line after each ";ook" header line.
bool readPulseData(std::istream& in, const std::string& name,
                   std::vector<PulsePair>& pulses, std::string& error,
                   std::vector<std::size_t>* packetStarts = nullptr);

}  // namespace recording
