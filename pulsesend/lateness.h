// What pulsesend says of how late the edges of a send came: for -v, an
// item at a time, the median, the 99th percentile and the worst; the frames
// sent again; what no window reads that came later than every protocol's
// windows allow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpio/frame_sender.h"
#include "pulsesend/send_plan.h"

namespace pulsesend {

struct Lateness {
  std::size_t edges = 0;
  std::uint64_t medianNanos = 0, p99Nanos = 0, maxNanos = 0;
  bool quantiles = true;  // else only the worst is known
};

// The line -v writes for one item sent:
// "sent ITEM: N edges in T ms, late by median A us, p99 B us, max C us"
// (without quantiles: "..., late by up to C us").
std::string sentLine(const PlannedItem& item, const Lateness& late);

// With -v, for each send of a frame cut for lateness: "frame N of ITEM: an
// edge came X us late, more than the Y us its windows allow: cut, sent
// again" (or "...: cut, not sent again, sent 6 times already").
std::string lateFrameLine(const SendPlan& plan, const board::FramesReport::LateSend& late);

// "N frames sent again: their edges came up to X us late, more than the
// Y us their windows allow".
std::string resentLine(const board::FramesReport& report);

// "a frame could not be sent on time: ..." for the frames still late after
// every send again.
std::string spoiledLine(const board::FramesReport& report);

// The narrowest margin of any protocol's windows, ns: what an edge of a
// recording or of a raw: frame, which no window of its own guards, may
// come late by and still leave the frame it may hold as it was.
std::uint64_t narrowestMarginNanos();

// "ITEM: its edges came up to X us late, more than the Y us the narrowest
// protocol's windows allow: a receiver may read it otherwise".
std::string lateUnguardedLine(const PlannedItem& item, std::uint64_t lateNanos);

}  // namespace pulsesend
