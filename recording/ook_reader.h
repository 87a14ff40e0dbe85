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
// The writer beside it is ook_writer.h; recording_file.h reads a file of
// either format this reader or the VCD reader takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "recording/bounded_line.h"
#include "recording/pulse_pair.h"

namespace recording {

// Reads pulse lines from `in`. On success fills `pulses` and returns true.
// On failure returns false with `error` as "NAME:LINE: reason" (or
// "NAME: reason" when no line is to blame); `pulses` is then unspecified.
// When `packetStarts` is given, it gets the index in `pulses` of the first
// pulse line after each ";ook" header line.
bool readPulseData(std::istream& in, const std::string& name,
                   std::vector<PulsePair>& pulses, std::string& error,
                   std::vector<std::size_t>* packetStarts = nullptr);

}  // namespace recording
