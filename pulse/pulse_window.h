// An inclusive range of span lengths, in us, that a decoder takes for one
// meaning (a lock, a short pulse, a 1 gap). Compared as unsigned numbers,
// so a timeout (0) fits none of the windows any protocol uses.
#pragma once

namespace pulse {

struct PulseWindow {
  unsigned min;
  unsigned max;
  constexpr bool contains(unsigned t) const { return t >= min && t <= max; }
};

// The middle of a window: a protocol's nominal length for it.
constexpr unsigned middle(PulseWindow w) { return (w.min + w.max) / 2; }

}  // namespace pulse
