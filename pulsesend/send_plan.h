// What pulsesend puts on the line: every item read, checked and turned into
// what makes the levels to drive, before the line is opened, so that a bad
// item sends nothing. A frame item goes out as pulsegen writes it (its frames, the
// HIGH before each pulse, the LOW gap after each frame); a recording (OOK
// pulse data or a VCD) as it stands, line for line; `--gap` holds the line
// LOW between items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpio/frame_sender.h"
#include "pulse/signal_format.h"
#include "pulse/span.h"
#include "recording/pulse_pair.h"
#include "pulsesend/options.h"

namespace pulsesend {

struct PlannedItem {
  std::string text;          // as given
  bool recording = false;    // a recording file, else a frame item
  bool raw = false;          // a raw: frame, which no protocol's windows read
  std::uint64_t startMicros = 0;  // when it starts, after the send's time 0
  std::uint64_t endMicros = 0;    // when it ends (before the gap after it)
};

// A stretch of the send, held as little as it can be: the frames of an
// item made as they are sent (plan_frames.h), never laid out whole.
struct PlanPiece {
  enum Kind { Frames, Hold, Recording } kind = Frames;
  std::size_t item = 0;  // the item it is of (a gap between items: the one before)
  // Frames: `count` frames with `marginNanos` (0: none, a raw: frame): the
  // first `first`, the others `next`, the last one followed by `tail` (the
  // HIGH and gap a burst of back-to-back repeats ends with). Sent again
  // after a cut with `lead` before it (`firstLead` for the first frame).
  std::vector<board::Span> first, next, tail, lead, firstLead;
  std::uint64_t count = 0;
  std::uint64_t marginNanos = 0;
  board::Span hold{0, 0};                    // Hold: the line at one level
  std::vector<recording::PulsePair> pulses;  // Recording: as it stands
  std::uint64_t micros() const;
};

struct SendPlan {
  std::vector<PlannedItem> items;
  std::vector<PlanPiece> pieces;
  std::uint64_t micros() const { return items.empty() ? 0 : items.back().endMicros; }
};

// The lateness an edge of `spans` may come with, in ns, and each span
// still fit its window of `format`: the narrowest distance from a span to
// the nearer edge of the window that reads it (of those of its level it
// fits, the one whose middle is nearest). Spans no window reads count for
// nothing; 0 when no span fits a window.
std::uint64_t marginNanos(const pulse::SignalFormat& format, const std::vector<board::Span>& spans);

// What lateness a frame leaves its edges of the narrowest distance from its
// spans to their windows' edges: nine tenths of it, the tenth left to a
// receiver's own measuring (a poll's step, a replay's microsecond).
std::uint64_t usableMargin(std::uint64_t distanceNanos);

// The margin of a frame of `spans` sent times `pulseScale`: the usable part
// of the narrower of what a receiver told that scale takes (the nominal
// distance times it) and what one told nothing takes, where the spans
// still fit its windows.
std::uint64_t scaledMarginNanos(const pulse::SignalFormat& format, const std::vector<pulse::Span>& spans,
                                double pulseScale);

// Puts a span of `level` lasting `us` at the end of `spans`, joined to the
// last one when it is of the same level; nothing for 0 us.
void appendSpan(std::vector<board::Span>& spans, int level, std::uint64_t us);

// Reads every item of `options`, frames' spans times `pulseScale` (as
// PULSE_SCALE gives it). False with `error` for the first bad item.
bool planSend(const Options& options, double pulseScale, SendPlan& plan, std::string& error);

}  // namespace pulsesend
