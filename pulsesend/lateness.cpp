/*
 * Turns the lateness of sent edges, held in nanoseconds, into figures and into English lines that
 * give them in microseconds. latenessOf reduces a set of edges to a count, median, p99 and
 * maximum, which sentLine prints for an item. The other lines come from a FramesReport, and
 * lateFrameLine also needs the plan whose frames the report's frame numbers index.
 */
#include "pulsesend/lateness.h"

#include <algorithm>
#include <cstdio>

namespace pulsesend {

Lateness latenessOf(const std::vector<board::SentEdge>& edges, std::uint64_t fromMicros, std::uint64_t toMicros) {
  std::vector<std::uint64_t> late;
  // The bounds are scaled to nanoseconds, so neither may exceed UINT64_MAX / 1000, or the product
  // wraps.
  for (const board::SentEdge& e : edges)
    if (e.dueNanos >= fromMicros * 1000u && e.dueNanos < toMicros * 1000u) late.push_back(e.lateNanos());
  Lateness l;
  l.edges = late.size();
  // With no edges the figures stay 0; going on, rank would index before the start of an empty
  // vector.
  if (late.empty()) return l;
  std::sort(late.begin(), late.end());
  // Nearest rank: the smallest value at or above the given share of them.
  auto rank = [&](std::size_t percent) { return late[(late.size() * percent + 99) / 100 - 1]; };
  // With 10 edges, rank(50) takes index 4, the fifth smallest, and rank(99) index 9, the same as
  // the maximum.
  l.medianNanos = rank(50);
  l.p99Nanos = rank(99);
  l.maxNanos = late.back();
  return l;
}

namespace {

std::string us(std::uint64_t nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(nanos) / 1000.0);
  return std::string(text);
}

}  // namespace

std::string lateFrameLine(const SendPlan& plan, const board::FramesReport::LateSend& late) {
  const std::size_t item = plan.frameItem[late.frame];
  std::size_t n = 1;  // the frame's place among its item's
  // Counts earlier frames of the same item: with frameItem 0, 0, 1, 1, late.frame 3 gives n = 2.
  for (std::size_t f = 0; f < late.frame; ++f) n += plan.frameItem[f] == item ? 1 : 0;
  return "frame " + std::to_string(n) + " of " + plan.items[item].text + ": its edges came up to " +
         us(late.lateNanos) + " us late, more than the " + us(plan.frames[late.frame].marginNanos) +
         " us its windows allow: " +
         (late.again ? std::string("sent again") : "not sent again, sent " + std::to_string(board::kMaxResends + 1) +
                                                        " times already");
}

std::string resentLine(const board::FramesReport& report) {
  return std::to_string(report.resends) + (report.resends == 1 ? " frame" : " frames") +
         " sent again: their edges came up to " + us(report.resentLateNanos) + " us late, more than the " +
         us(report.resentMarginNanos) + " us their windows allow";
}

std::string spoiledLine(const board::FramesReport& report) {
  return std::string(report.spoiled == 1 ? "a frame" : std::to_string(report.spoiled) + " frames") +
         " could not be sent on time: " + (report.spoiled == 1 ? "its" : "their") + " edges came up to " +
         us(report.spoiledLateNanos) + " us late, more than the " + us(report.spoiledMarginNanos) + " us " +
         (report.spoiled == 1 ? "its" : "their") + " windows allow, after " + std::to_string(board::kMaxResends) +
         " sends again";
}

std::string sentLine(const PlannedItem& item, const Lateness& late) {
  char ms[32];
  // The duration comes from the item's start and end in the plan, not from the edges' measured
  // times.
  std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(item.endMicros - item.startMicros) / 1000.0);
  return "sent " + item.text + (item.recording ? " (a recording, as it stands)" : "") + ": " +
         std::to_string(late.edges) + (late.edges == 1 ? " edge" : " edges") + " in " + ms + " ms, late by median " +
         us(late.medianNanos) + " us, p99 " + us(late.p99Nanos) + " us, max " + us(late.maxNanos) + " us";
}

}  // namespace pulsesend
