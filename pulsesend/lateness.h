// How late the edges of a send came, an item at a time: the median, the
// 99th percentile and the worst, for -v.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpio/timed_sender.h"
#include "pulsesend/send_plan.h"

namespace pulsesend {

struct Lateness {
  std::size_t edges = 0;
  std::uint64_t medianNanos = 0, p99Nanos = 0, maxNanos = 0;
};

// Of the edges due from `fromMicros` (inclusive) to `toMicros` (exclusive;
// the end of the send counts in the last item).
Lateness latenessOf(const std::vector<board::SentEdge>& edges, std::uint64_t fromMicros, std::uint64_t toMicros);

// The line -v writes for one item sent:
// "sent ITEM: N edges in T ms, late by median A us, p99 B us, max C us".
std::string sentLine(const PlannedItem& item, const Lateness& late);

// With -v, for each send of a frame found late: "frame N of ITEM: its edges
// came up to X us late, more than the Y us its windows allow: sent again"
// (or "... : not sent again, sent 6 times already").
std::string lateFrameLine(const SendPlan& plan, const board::FramesReport::LateSend& late);

// "N frames sent again: their edges came up to X us late, more than the
// Y us their windows allow".
std::string resentLine(const board::FramesReport& report);

// "a frame could not be sent on time: ..." for the frames still late after
// every send again.
std::string spoiledLine(const board::FramesReport& report);

}  // namespace pulsesend
