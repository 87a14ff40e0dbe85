// Histograms of pulse widths, drawn as text for a terminal and as an SVG
// picture, with the receivers' windows marked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pulse/pulse_window.h"

namespace pulsecap {

// Where the axis ends: past the longest window of any protocol on the list
// at the largest PULSE_SCALE, rounded up to 100 us, and 100 us more, so that
// every pulse a scale could explain has its own bar (6100 us for windows up
// to 2999 us).
unsigned axisLimit();

// Widths counted in bins as they come, up to axisLimit().
struct Histogram {
  unsigned binWidth = 50;     // us
  unsigned limit = axisLimit();  // widths from here on count in `over`
  std::vector<unsigned long> bins = std::vector<unsigned long>(limit / binWidth, 0);
  unsigned long over = 0;
  unsigned long total = 0;

  void add(unsigned width) {
    ++total;
    if (width >= limit)
      ++over;
    else
      ++bins[width / binWidth];
  }
};

Histogram histogram(const std::vector<unsigned>& widths);

struct MarkedWindow {
  std::string label;  // "probe lock"
  pulse::PulseWindow window;
  const char* colour;
  int level = 0;      // of the spans it takes
  std::string protocol;  // "probe": the picture's legend names it once
};

// Every window of every protocol on the list, as its modulation reads them.
std::vector<MarkedWindow> protocolWindows();

// Those of `windows` that take spans at `level`.
std::vector<MarkedWindow> windowsAt(const std::vector<MarkedWindow>& windows, int level);

// One row a bin that holds pulses or where a window begins or ends, with
// the windows it meets:
//   "  1000-1049 | ##########            123  probe short"
std::string histogramText(const Histogram& h, const std::vector<MarkedWindow>& windows);

// How many widths fall in each window, and in none, counted as they come.
// The windows' ends cut the widths into stretches that each lie in the same
// windows: a width is counted in those of its stretch, found by halving.
struct WindowTally {
  explicit WindowTally(const std::vector<MarkedWindow>& windows);
  void add(unsigned width) {
    const std::size_t s = static_cast<std::size_t>(
        std::upper_bound(stretchStarts.begin(), stretchStarts.end(), static_cast<std::uint64_t>(width)) -
        stretchStarts.begin());
    if (s == 0 || stretchWindows[s - 1].empty()) {
      ++none;
      return;
    }
    for (std::size_t i : stretchWindows[s - 1]) ++in[i];
  }
  std::vector<MarkedWindow> windows;
  std::vector<unsigned long> in;
  unsigned long none = 0;
  // Where each stretch starts, in order, and the windows that take it.
  std::vector<std::uint64_t> stretchStarts;
  std::vector<std::vector<std::size_t>> stretchWindows;
};

//   "  probe short  501–1499 us     123", then the count outside every one.
std::string windowCounts(const WindowTally& tally);

// Both histograms as one SVG picture: bars, the windows shaded behind
// them (a colour a protocol, named in a legend above each plot), axes in us
// to a little past the longest pulse.
std::string histogramSvg(const Histogram& low, const Histogram& high,
                         const std::vector<MarkedWindow>& windows);

}  // namespace pulsecap
