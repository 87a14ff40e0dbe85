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
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace board {

struct PulsePair {
  std::uint32_t mark;   // us HIGH
  std::uint32_t space;  // us LOW, after the mark
};

inline bool operator==(const PulsePair& a, const PulsePair& b) {
  return a.mark == b.mark && a.space == b.space;
}

// Longest single MARK or SPACE a file may hold: one hour.
constexpr std::uint32_t kMaxPulseMicros = 3600u * 1000u * 1000u;

// Longest line, header lines included, without its end of line: far more
// than any pulse or header line needs, and a bound on what one line of a
// file that is not pulse data (/dev/zero, a binary) can cost.
constexpr std::size_t kMaxLineLength = 4096;

// Reads pulse lines from `in`. On success fills `pulses` and returns true.
// On failure returns false with `error` as "NAME:LINE: reason" (or
// "NAME: reason" when no line is to blame); `pulses` is then unspecified.
bool readPulseData(std::istream& in, const std::string& name,
                   std::vector<PulsePair>& pulses, std::string& error);

// Same, from a file; an unreadable file is reported with the system's reason.
// A file with a VCD header is read as a Value Change Dump instead (see
// vcd_file.h), its signal named by `vcdSignal` or found.
bool readPulseFile(const std::string& path, std::vector<PulsePair>& pulses,
                   std::string& error, const std::string& vcdSignal = "");

// Reads one line, without its '\n', stopping after kMaxLineLength + 1
// characters so that a longer line shows as one. False at the end of the
// input when nothing was read.
bool readLineBounded(std::istream& in, std::string& line);

}  // namespace board
