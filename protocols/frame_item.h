// The items of a command line that sends frames (pulsegen's, pulsesend's):
// "probe:21,1,5", "nexus:171,2,-5.3,64", "rcswitch2:4095,12",
// "raw:2750,300,700", "high:US", "low:US". Each is read and checked against
// its protocol's fields into what it puts on the line; a bad one is
// reported with the reason, in the words both programs print, and the
// program decides what to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pulse/span.h"
#include "recording/ook_writer.h"

namespace protocols {

// No span of a frame longer than a recording's line may hold.
constexpr std::uint64_t kMaxItemMicros = recording::kMaxPulseMicros;
// high: and low: may hold the line longer (a writer splits the span over
// lines): up to a thousand hours.
constexpr std::uint64_t kMaxHoldMicros = 1000 * kMaxItemMicros;

// What one item puts on the line.
struct ItemStep {
  enum Kind { Frame, High, Low } kind = Frame;
  // Frame: its spans; a burst of frames back to back is `spans`, then
  // `next` `burst` - 1 times, made as it is sent and never held whole.
  std::vector<pulse::Span> spans;
  std::vector<pulse::Span> next;
  unsigned burst = 1;
  std::uint64_t us = 0;            // High, Low: how long
  unsigned repeat = 1;             // Frame: sent this many times, a packet each
};

enum class ItemRead {
  Ok,       // `step` holds it
  Bad,      // `error` says why
  Unknown,  // no item of this kind: "unknown item 'ITEM'" in `error`
};

// Reads `item`. A protocol's frame goes out `repeat` times when
// `repeatGiven`, else its protocol's own number of times; a protocol whose
// transmitters repeat back to back sends its repeats as one frame, a burst.
ItemRead readItem(const std::string& item, unsigned repeat, bool repeatGiven, ItemStep& step,
                  std::string& error);

// A whole number for `what` (an option, an item), at most `max`: false with
// "WHAT: 'TEXT' is not a whole number" or "WHAT: TEXT is over MAX".
bool readWholeNumber(const std::string& text, const std::string& what, std::uint64_t max, std::uint64_t& value,
                     std::string& error);

// Whole numbers separated by commas, each as readWholeNumber reads it.
bool readNumberList(const std::string& text, const std::string& what, std::uint64_t max,
                    std::vector<std::uint64_t>& values, std::string& error);

}  // namespace protocols
