// A recording file of either format the programs take: OOK pulse data
// (ook_reader.h) or, when it has a VCD header, a Value Change Dump
// (vcd_reader.h). A regular file, a pipe (/dev/stdin, <(...)) and a FIFO
// are read alike: the format is told from the first bytes without seeking
// back, and the pulses are read as they are asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "recording/input_file.h"
#include "recording/pulse_pair.h"
#include "recording/pulse_reader.h"

namespace recording {

class RecordingFile : public PulseReader {
 public:
  RecordingFile() : stream_(&input_) {}

  // Opens the file at `path` and reads up to its first pulse line, so that
  // a file that is no recording is told at once. A VCD's signal is the one
  // `vcdSignal` names, or found. False with error() set: "cannot open
  // 'PATH': reason", or as the readers tell.
  bool open(const std::string& path, const std::string& vcdSignal = "");

  bool next(PulsePair& pair) override;

  // Whether the file is a regular file, which can be opened again and read
  // from the start.
  bool regular() const { return regular_; }
  // A regular file's size in bytes when it was opened; 0 for any other.
  std::uint64_t size() const { return size_; }

  // An OOK pulse-data file's ";timescale" unit ("1us"), known once open()
  // has read up to the first pulse line; empty for a VCD (its reader takes
  // any unit) or a file without one.
  // The OOK reader's packetCut(), once the file is read to its end;
  // empty for a VCD.
  std::string packetCut() const;
  std::string timescale() const;

 private:
  std::string path_;
  InputFile input_;
  std::istream stream_;
  std::unique_ptr<PulseReader> reader_;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  bool held_ = false;  // first_ is read and not yet handed out
  bool heldStartsPacket_ = false;
  PulsePair first_{};
};

// Reads the whole file at `path` into `pulses`; the error as
// RecordingFile tells it. `packetStarts`, when given, gets the index in
// `pulses` of each pulse that opens a packet. For recordings known to be
// small: tests and tools.
bool readPulseFile(const std::string& path, std::vector<PulsePair>& pulses, std::string& error,
                   const std::string& vcdSignal = "",
                   std::vector<std::size_t>* packetStarts = nullptr);

}  // namespace recording
