// Reader for Value Change Dump files, as logic analyzers (sigrok/PulseView)
// and rtl_433 (-w FILE.vcd) write them, into the pulse pairs the replay and
// the analysis take.
//
//   $timescale 1 us $end          any unit: s, ms, us, ns, ps, fs, times 1, 10, 100
//   $var wire 1 ' AM $end         a 1-bit signal, its identifier and name
//   $enddefinitions $end
//   #0 1' 0"                      a time, then value changes: 1 HIGH, 0 LOW
//   #300 0'
//
// One 1-bit signal is read: the one named `signal` when given, else the
// file's only 1-bit signal, else the one named AM (rtl_433 writes FRAME, AM
// and FM, the pulses on AM). Other header sections are skipped. Times are
// rounded to whole microseconds; the recording runs to the last time in the
// file. A time that goes back starts a new part, back to back with the last
// (rtl_433 writes each packet from 0).
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <utility>
#include <string>
#include <vector>

#include "recording/bounded_line.h"
#include "recording/pulse_pair.h"
#include "recording/pulse_reader.h"

namespace recording {

// True when `head` (a file's first 4 KB) starts, blanks aside, with a '$',
// or holds "$enddefinitions": a VCD header, which an OOK pulse-data file
// never has.
bool looksLikeVcd(const std::string& head);

// The signal's pulse pairs one at a time from `in`, the header read at the
// first call. A $comment in the body is skipped; an unknown value (x) before
// the signal's first 0 or 1 is no span yet.
class VcdReader : public PulseReader {
 public:
  VcdReader(std::istream& in, std::string name, std::string signal)
      : in_(in), name_(std::move(name)), wanted_(std::move(signal)) {}
  bool next(PulsePair& pair) override;

 private:
  struct Signal {
    std::string id, name;
  };
  bool readHeader();
  bool readBodyLine();  // false at the end of the input or on an error
  bool span(std::uint64_t until);  // closes the current level's span
  std::uint64_t toMicros(std::uint64_t ticks) const;
  bool failAt(const std::string& why);

  std::istream& in_;
  std::string name_, wanted_;
  unsigned long number_ = 0;
  bool headerRead_ = false, ended_ = false, inComment_ = false;
  Signal chosen_;
  double nanosPerTick_ = 1000;  // a file without $timescale: microseconds
  std::uint64_t now_ = 0;       // ticks since the start
  std::uint64_t raw_ = 0;       // the latest time as written
  std::uint64_t base_ = 0;      // where the current part of the recording began
  bool timed_ = false;
  int level_ = -1;              // unknown until the first value
  std::uint64_t levelSince_ = 0;  // us
  std::uint64_t mark_ = 0;
  bool haveMark_ = false;
  std::deque<PulsePair> pending_;  // pairs a line closed, not yet handed out
  unsigned long pulses_ = 0;
};

// Reads the signal from `in`. On failure returns false with `error` as
// "NAME:LINE: reason" or "NAME: reason", as the OOK reader does.
bool readVcdData(std::istream& in, const std::string& name, const std::string& signal,
                 std::vector<PulsePair>& pulses, std::string& error);

}  // namespace recording
