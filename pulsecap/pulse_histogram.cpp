/*
 * Counts pulse widths in bins and in the receivers' windows, and draws the counts as text or as an
 * SVG picture. protocolWindows() flattens the protocol list into labelled, coloured windows, which
 * the drawing and counting code then takes as input. Histogram and WindowTally keep counts rather
 * than widths, so drawing needs no second pass over the pulses. histogramText() marks whatever
 * windows it is handed, while histogramSvg() takes both levels and splits them itself.
 */
#include "pulsecap/pulse_histogram.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "protocols/protocol_list.h"
#include "pulse/pulse_scale.h"
#include "pulsecap/frame_analysis.h"

namespace pulsecap {

unsigned axisLimit() {
  const auto longest = static_cast<unsigned>(protocols::longestWindow() * pulse::kMaxPulseScale);
  // Rounding up and then adding 100 leaves at least 100 us to spare: 5998 and 6000 both give 6100,
  // 6001 gives 6200. A multiple of 100 also divides evenly into the default 50 us bins; with a
  // remainder, Histogram::add() could index past the last bin.
  return (longest + 99) / 100 * 100 + 100;
}

Histogram histogram(const std::vector<unsigned>& widths) {
  Histogram h;
  for (unsigned w : widths) h.add(w);
  return h;
}

std::vector<MarkedWindow> protocolWindows() {
  // Shades of one hue a protocol, taken in turn, one a window.
  static const char* const kPalette[][5] = {{"#d62728", "#ff9896", "#e377c2", "#f7b6d2", "#843c39"},
                                            {"#1f77b4", "#aec7e8", "#17becf", "#9edae5", "#393b79"},
                                            {"#2ca02c", "#98df8a", "#bcbd22", "#dbdb8d", "#637939"},
                                            {"#9467bd", "#c5b0d5", "#8c564b", "#c49c94", "#7b4173"}};
  constexpr std::size_t kHues = sizeof kPalette / sizeof kPalette[0];
  constexpr std::size_t kShades = sizeof kPalette[0] / sizeof kPalette[0][0];
  std::vector<MarkedWindow> out;
  std::size_t p = 0;
  for (const protocols::Protocol& protocol : protocols::protocols()) {
    const std::string name = protocol.name;
    // Hues wrap after four protocols and shades after five windows of one protocol, so two windows
    // can share a colour. The pointers lead to string literals, which outlive the returned vector.
    const char* const* shades = kPalette[p++ % kHues];
    std::size_t shade = 0;
    for (const pulse::Band& b : pulse::bands(protocol.format))
      out.push_back({name + " " + b.name, b.window, shades[shade++ % kShades], b.level});
  }
  return out;
}

std::vector<MarkedWindow> windowsAt(const std::vector<MarkedWindow>& windows, int level) {
  std::vector<MarkedWindow> out;
  for (const MarkedWindow& w : windows)
    if (w.level == level) out.push_back(w);
  return out;
}

std::string histogramText(const Histogram& h, const std::vector<MarkedWindow>& windows) {
  // The overflow count takes part because its row gets a bar on the same scale.
  unsigned long most = h.over;
  for (unsigned long b : h.bins) most = std::max(most, b);
  // With nothing counted, 1 keeps bar() from dividing by zero.
  if (most == 0) most = 1;
  std::ostringstream out;
  auto bar = [&](unsigned long n) {
    // A bin that holds anything gets at least one mark: with most at 1000, 10 pulses come to 40 *
    // 10 / 1000 = 0, raised to 1. Padding to 40 keeps the counts in a column.
    const int width = n == 0 ? 0 : std::max(1, static_cast<int>(40 * n / most));
    return std::string(static_cast<std::size_t>(width), '#') + std::string(static_cast<std::size_t>(40 - width), ' ');
  };
  bool skipped = false;
  for (std::size_t i = 0; i < h.bins.size(); ++i) {
    const unsigned from = static_cast<unsigned>(i) * h.binWidth, to = from + h.binWidth - 1;
    // Marks: the windows the bin meets; an empty bin is shown only where a
    // window begins or ends.
    std::string marks;
    bool edge = false;
    for (const MarkedWindow& w : windows) {
      if (w.window.min > to || w.window.max < from) continue;
      marks += (marks.empty() ? "" : ", ") + w.label;
      // A window of 501 to 1499 has its edges in bins 500-549 and 1450-1499. Bin 1000-1049 is
      // marked with it too, but is no edge and is hidden when empty.
      edge = edge || (w.window.min >= from && w.window.min <= to) || (w.window.max >= from && w.window.max <= to);
    }
    if (h.bins[i] == 0 && !edge) {
      // A run of hidden bins gives a single line of dots.
      if (!skipped) out << "         ...\n";
      skipped = true;
      continue;
    }
    skipped = false;
    char row[64];
    std::snprintf(row, sizeof row, "  %4u-%-4u | ", from, to);
    out << row << bar(h.bins[i]);
    std::snprintf(row, sizeof row, " %7lu", h.bins[i]);
    out << row << (marks.empty() ? "" : "  " + marks) << "\n";
  }
  char row[64];
  std::snprintf(row, sizeof row, "  %4u-     | ", h.limit);
  out << row << bar(h.over);
  std::snprintf(row, sizeof row, " %7lu\n", h.over);
  out << row;
  return out.str();
}

WindowTally::WindowTally(const std::vector<MarkedWindow>& all) : windows(all), in(all.size(), 0) {
  for (const MarkedWindow& w : windows) {
    stretchStarts.push_back(w.window.min);
    // The maximum still belongs to the window, so the next stretch starts one later. 64 bits keep
    // the sum from wrapping to 0.
    stretchStarts.push_back(static_cast<std::uint64_t>(w.window.max) + 1);
  }
  // add() does a binary search and needs sorted starts, as does std::unique() to find duplicates.
  // Windows 501-1499 and 1000-2000 give 501, 1000, 1500 and 2001: a width of 1200 falls in the
  // second stretch and counts for both; 300 lies before the first and 3000 in the last, which no
  // window takes, so both go to none.
  std::sort(stretchStarts.begin(), stretchStarts.end());
  stretchStarts.erase(std::unique(stretchStarts.begin(), stretchStarts.end()), stretchStarts.end());
  for (std::uint64_t start : stretchStarts) {
    // Testing a stretch's first width is enough, as no window begins or ends inside it. An empty
    // list is stored too, keeping the indices of both vectors in step.
    std::vector<std::size_t> taking;
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (start <= 0xffffffffu && windows[i].window.contains(static_cast<unsigned>(start))) taking.push_back(i);
    stretchWindows.push_back(taking);
  }
}

std::string windowCounts(const WindowTally& tally) {
  std::ostringstream out;
  // A width in overlapping windows counts in each, so the rows can add up to more than the pulses
  // seen.
  for (std::size_t i = 0; i < tally.windows.size(); ++i) {
    const MarkedWindow& w = tally.windows[i];
    char row[96];
    std::snprintf(row, sizeof row, "  %-13s %4u\u2013%-4u us %8lu\n", w.label.c_str(), w.window.min, w.window.max,
                  tally.in[i]);
    out << row;
  }
  char row[96];
  std::snprintf(row, sizeof row, "  %-24s %8lu\n", "outside every window", tally.none);
  out << row;
  return out.str();
}

namespace {

// One panel: bars of `h`, `windows` shaded behind them, at vertical offset `top`.
void panel(std::ostringstream& svg, const Histogram& h, const std::vector<MarkedWindow>& windows,
           const std::string& title, int top) {
  // With windows, the plot starts lower to make room for legend lines at 36, 54 and 72 below top.
  const double left = 70, right = 940, plotTop = top + (windows.empty() ? 40 : 76), bottom = top + 250;
  const double xScale = (right - left) / h.limit;
  // Pulses over the limit have no bar here, only a count in the title, so they don't affect the
  // scale. Starting at 1 avoids dividing by zero.
  unsigned long most = 1;
  for (unsigned long b : h.bins) most = std::max(most, b);
  svg << "<text x=\"" << left << "\" y=\"" << top + 22 << "\" font-size=\"16\" font-weight=\"bold\">"
      << title << " (" << h.total << " pulses, " << h.over << " of " << h.limit << " us or more)</text>\n";
  int row = 0;
  for (const MarkedWindow& w : windows) {
    // The maximum is inclusive, hence the + 1: 501 to 1499 is 999 us wide. Windows are written
    // before the bars because SVG paints later elements on top.
    const double x = left + w.window.min * xScale, width = (w.window.max + 1 - w.window.min) * xScale;
    svg << "<rect class=\"window\" x=\"" << x << "\" y=\"" << plotTop << "\" width=\"" << width << "\" height=\""
        << bottom - plotTop << "\" fill=\"" << w.colour << "\" fill-opacity=\"0.25\"><title>" << w.label << " "
        << windowText(w.window) << " us</title></rect>\n";
    // The legend, above the plot: a swatch of the band's colour, then the
    // label in black, three to a row.
    const double lx = left + 290 * (row % 3), ly = top + 36 + 18 * (row / 3);
    svg << "<rect x=\"" << lx << "\" y=\"" << ly - 10 << "\" width=\"14\" height=\"12\" fill=\"" << w.colour
        << "\" fill-opacity=\"0.6\" stroke=\"" << w.colour << "\"/><text x=\"" << lx + 20 << "\" y=\"" << ly
        << "\" font-size=\"12\" fill=\"black\">" << w.label << " " << windowText(w.window) << " us</text>\n";
    ++row;
  }
  for (std::size_t i = 0; i < h.bins.size(); ++i) {
    if (h.bins[i] == 0) continue;
    const double height = (bottom - plotTop) * static_cast<double>(h.bins[i]) / static_cast<double>(most);
    // SVG's y grows downwards, so a bar starts at bottom - height. One unit less in width leaves a
    // gap between neighbours.
    svg << "<rect class=\"bar\" x=\"" << left + i * h.binWidth * xScale << "\" y=\"" << bottom - height
        << "\" width=\"" << h.binWidth * xScale - 1 << "\" height=\"" << height
        << "\" fill=\"#333333\"><title>" << i * h.binWidth << "\u2013" << (i + 1) * h.binWidth - 1 << " us: "
        << h.bins[i] << "</title></rect>\n";
  }
  svg << "<line x1=\"" << left << "\" y1=\"" << bottom << "\" x2=\"" << right << "\" y2=\"" << bottom
      << "\" stroke=\"black\"/>\n";
  svg << "<line x1=\"" << left << "\" y1=\"" << plotTop << "\" x2=\"" << left << "\" y2=\"" << bottom
      << "\" stroke=\"black\"/>\n";
  for (unsigned t = 0; t <= h.limit; t += 1000) {
    const double x = left + t * xScale;
    svg << "<line x1=\"" << x << "\" y1=\"" << bottom << "\" x2=\"" << x << "\" y2=\"" << bottom + 5
        << "\" stroke=\"black\"/><text x=\"" << x << "\" y=\"" << bottom + 18
        << "\" font-size=\"11\" text-anchor=\"middle\">" << t << "</text>\n";
  }
  svg << "<text x=\"" << right << "\" y=\"" << bottom + 32 << "\" font-size=\"11\" text-anchor=\"end\">us</text>\n";
  svg << "<text x=\"" << left - 8 << "\" y=\"" << plotTop + 4 << "\" font-size=\"11\" text-anchor=\"end\">" << most
      << "</text><text x=\"" << left - 8 << "\" y=\"" << bottom << "\" font-size=\"11\" text-anchor=\"end\">0</text>\n";
}

}  // namespace

std::string histogramSvg(const Histogram& low, const Histogram& high, const std::vector<MarkedWindow>& windows) {
  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"600\" viewBox=\"0 0 960 600\" "
         "font-family=\"sans-serif\">\n<rect width=\"960\" height=\"600\" fill=\"white\"/>\n";
  // Each panel scales to its own fullest bin, so bar heights don't compare between the two. The
  // first reaches down to 282 with its axis text, clear of the second at 310, which ends at 592 of
  // 600.
  panel(svg, low, windowsAt(windows, 0), "LOW widths", 0);
  panel(svg, high, windowsAt(windows, 1), "HIGH widths", 310);
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace pulsecap
