// pulsecap --analyze: a recording (OOK pulse data or a Value Change Dump)
// explained on standard output, its pulses timed as a polled replay times
// them: histograms of the LOW and HIGH widths with the receivers' windows
// marked, the count in each window, every frame each protocol decodes and
// every attempt that fails and why, and a PULSE_SCALE to try when a
// transmitter's clock runs off (scale_suggestion.h); with an SVG picture of
// the histograms when asked for.
#pragma once

#include <string>

namespace pulsecap {

// Analyzes the recording at `file` (a file or a pipe), drawing the histograms into
// `svgFile` unless it is empty. GPIO_REPLAY_SIGNAL names a VCD's signal.
// Returns pulsecap's exit status; says on standard error what went wrong.
int analyze(const std::string& file, const std::string& svgFile);

}  // namespace pulsecap
