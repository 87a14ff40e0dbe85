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

#include <istream>
#include <string>
#include <vector>

#include "recording/bounded_line.h"
#include "recording/pulse_pair.h"

namespace recording {

// True when `in` starts, blanks aside, with a '$', or holds
// "$enddefinitions" in its first 4 KB: a VCD header, which an OOK pulse-data
// file never has. Leaves the stream where it was.
bool looksLikeVcd(std::istream& in);

// Reads the signal from `in`. On failure returns false with `error` as
// "NAME:LINE: reason" or "NAME: reason", as the OOK reader does.
bool readVcdData(std::istream& in, const std::string& name, const std::string& signal,
                 std::vector<PulsePair>& pulses, std::string& error);

}  // namespace recording
