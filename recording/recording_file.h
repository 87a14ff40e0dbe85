// A recording file of either format the programs take: OOK pulse data
// (ook_reader.h) or, when it has a VCD header, a Value Change Dump
// (vcd_reader.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "recording/pulse_pair.h"

namespace recording {

// Reads the file at `path`; an unreadable file is reported with the
// system's reason. A VCD's signal is the one `vcdSignal` names, or found.
// Errors are as the readers give them: "NAME:LINE: reason" or "NAME: reason".
// `packetStarts`, when given, is filled as readPulseData fills it (left
// empty for a VCD).
bool readPulseFile(const std::string& path, std::vector<PulsePair>& pulses, std::string& error,
                   const std::string& vcdSignal = "",
                   std::vector<std::size_t>* packetStarts = nullptr);

}  // namespace recording
