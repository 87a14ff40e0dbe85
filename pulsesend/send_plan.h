// What pulsesend puts on the line: every item read, checked and turned into
// the levels to drive, before the line is opened, so that a bad item sends
// nothing. A frame item goes out as pulsegen writes it (its frames, the
// HIGH before each pulse, the LOW gap after each frame); a recording (OOK
// pulse data or a VCD) as it stands, line for line; `--gap` holds the line
// LOW between items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpio/timed_sender.h"
#include "pulse/signal_format.h"
#include "pulsesend/options.h"

namespace pulsesend {

// The most spans one send holds (a span is 16 bytes): some hours of
// back-to-back frames.
constexpr std::uint64_t kMaxPlanSpans = 8000000;

struct PlannedItem {
  std::string text;          // as given
  bool recording = false;    // a recording file, else a frame item
  std::uint64_t startMicros = 0;  // when it starts, after the send's time 0
  std::uint64_t endMicros = 0;    // when it ends (before the gap after it)
};

struct SendPlan {
  std::vector<board::Span> spans;  // from time 0, the line LOW before
  std::vector<PlannedItem> items;
  // The same spans cut into what is sent again when late: each frame of a
  // protocol's item (its gap after it included) with the margin its
  // windows leave; what lies between frames (a recording, a hold, the gap
  // between items, a raw: frame, which no protocol reads) with none.
  std::vector<board::TimedFrame> frames;
  std::vector<std::size_t> frameItem;  // the item each frame is of
  std::uint64_t micros() const { return items.empty() ? 0 : items.back().endMicros; }
};

// The lateness an edge of `spans` may come with, in ns, and each span
// still fit its window of `format`: the narrowest distance from a span to
// the nearer edge of the window that reads it (of those of its level it
// fits, the one whose middle is nearest). Spans no window reads count for
// nothing; 0 when no span fits a window.
std::uint64_t marginNanos(const pulse::SignalFormat& format, const std::vector<board::Span>& spans);

// Reads every item of `options`, frames' spans times `pulseScale` (as
// PULSE_SCALE gives it). False with `error` for the first bad item.
bool planSend(const Options& options, double pulseScale, SendPlan& plan, std::string& error);

}  // namespace pulsesend
