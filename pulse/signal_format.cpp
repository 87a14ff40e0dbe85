/*
 * Describes a format's windows as a list of labelled bands, chosen by modulation. The level
 * filter, the longest bound and the nominal text are all derived from that one list, so a band
 * added there reaches all three.
 */
#include "pulse/signal_format.h"

#include <algorithm>

#include "pulse/span.h"

namespace pulse {

unsigned dataSpans(const SignalFormat& f) { return 2 * f.bits; }

std::vector<Band> bands(const SignalFormat& f) {
  const int low = f.inverted ? kHigh : kLow;
  // The levels are 0 and 1, so the XOR yields the opposite one.
  const int high = low ^ 1;
  switch (f.modulation) {
    case Modulation::PulsePair:
      return {{"lock", low, f.sync, true}, {"short", low, f.shortLow, false}, {"long", low, f.longLow, false}};
    case Modulation::PulseDistance:
      return {{"sync", low, f.sync, true},
              {"mark", high, f.shortHigh, false},
              {"short", low, f.shortLow, false},
              {"long", low, f.longLow, false}};
    case Modulation::PulseWidth:
      // A zero upper bound means no sync HIGH is required, so that band is left out rather than
      // listed as an empty window.
      if (f.syncHigh.max > 0)
        return {{"sync", low, f.sync, true},
                {"sync high", high, f.syncHigh, true},
                {"short high", high, f.shortHigh, false},
                {"long high", high, f.longHigh, false},
                {"short low", low, f.shortLow, false},
                {"long low", low, f.longLow, false}};
      return {{"sync", low, f.sync, true},
              {"short high", high, f.shortHigh, false},
              {"long high", high, f.longHigh, false},
              {"short low", low, f.shortLow, false},
              {"long low", low, f.longLow, false}};
  }
  // Reached only for a value outside the enumerators; the functions below then give an empty list,
  // 0 or empty text.
  return {};
}

// The level is the line's own: for an inverted pulse-width format, kLow selects the short high and
// long high bands.
std::vector<Band> dataBands(const SignalFormat& f, int level) {
  std::vector<Band> out;
  for (const Band& b : bands(f))
    if (!b.sync && b.level == level) out.push_back(b);
  return out;
}

unsigned longestWindow(const SignalFormat& f) {
  unsigned longest = 0;
  for (const Band& b : bands(f)) longest = std::max(longest, b.window.max);
  return longest;
}

std::string nominalLengths(const SignalFormat& f) {
  std::string text;
  for (const Band& b : bands(f)) {
    if (!text.empty()) text += ", ";
    // Halves are dropped: a window of 401 to 602 prints 501.
    text += std::string(b.name) + " " + std::to_string(middle(b.window));
  }
  return text;
}

}  // namespace pulse
