#include "pulsesend/lateness.h"

#include <algorithm>
#include <cstdio>

#include "protocols/protocol_list.h"
#include "pulse/signal_format.h"

namespace pulsesend {

namespace {

std::string us(std::uint64_t nanos) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(nanos) / 1000.0);
  return std::string(text);
}

}  // namespace

std::string lateFrameLine(const SendPlan& plan, const board::FramesReport::LateSend& late) {
  return "frame " + std::to_string(late.number) + " of " + plan.items[late.item].text + ": an edge came " +
         us(late.lateNanos) + " us late, more than the " + us(late.marginNanos) + " us its windows allow: cut, " +
         (late.again ? std::string("sent again")
                     : "not sent again, sent " + std::to_string(board::kMaxResends + 1) + " times already");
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
  std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(item.endMicros - item.startMicros) / 1000.0);
  return "sent " + item.text + (item.recording ? " (a recording, as it stands)" : "") + ": " +
         std::to_string(late.edges) + (late.edges == 1 ? " edge" : " edges") + " in " + ms + " ms, late by " +
         (late.quantiles ? "median " + us(late.medianNanos) + " us, p99 " + us(late.p99Nanos) + " us, max "
                         : std::string("up to ")) +
         us(late.maxNanos) + " us";
}

std::uint64_t narrowestMarginNanos() {
  static const std::uint64_t narrowest = [] {
    std::uint64_t least = 0;
    for (const std::vector<protocols::Protocol>* list : {&protocols::protocols(), &protocols::namedProtocols()})
      for (const protocols::Protocol& p : *list)
        for (const pulse::Band& b : pulse::bands(p.format)) {
          // A span at the window's middle, its nominal length, has half
          // the window either side.
          const std::uint64_t half = (b.window.max - b.window.min) / 2 * 1000u;
          if (half > 0 && (least == 0 || half < least)) least = half;
        }
    return usableMargin(least);
  }();
  return narrowest;
}

std::string lateUnguardedLine(const PlannedItem& item, std::uint64_t lateNanos) {
  return item.text + ": " + (item.recording ? "its edges came up to " : "an edge came up to ") + us(lateNanos) +
         " us late, more than the " + us(narrowestMarginNanos()) +
         " us the narrowest windows of a protocol allow: a receiver may read it otherwise";
}

}  // namespace pulsesend
