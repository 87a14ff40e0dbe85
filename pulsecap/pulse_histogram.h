// Histograms of pulse widths, drawn as text for a terminal and as an SVG
// picture, with the receivers' windows marked.
#pragma once

#include <string>
#include <vector>

#include "pulse/pulse_pair_decoder.h"

namespace pulsecap {

struct Histogram {
  unsigned binWidth = 50;     // us
  unsigned limit = 3200;      // widths from here on count in `over`
  std::vector<unsigned long> bins;
  unsigned long over = 0;
  unsigned long total = 0;
};

Histogram histogram(const std::vector<unsigned>& widths);

struct MarkedWindow {
  std::string label;  // "probe lock"
  pulse::PulseWindow window;
  const char* colour;
};

// The lock, short and long windows of both protocols.
std::vector<MarkedWindow> protocolWindows();

// One row a bin that holds pulses or where a window begins or ends, with
// the windows it meets:
//   "  1000-1049 | ##########            123  probe short"
std::string histogramText(const Histogram& h, const std::vector<MarkedWindow>& windows);

// How many widths fall in each window, and how many in none:
//   "  probe short  501–1499 us     123"
std::string windowCounts(const std::vector<unsigned>& widths, const std::vector<MarkedWindow>& windows);

// Both histograms as one SVG picture: bars, the windows shaded on the LOW
// one, axes in us.
std::string histogramSvg(const Histogram& low, const Histogram& high,
                         const std::vector<MarkedWindow>& windows);

}  // namespace pulsecap
