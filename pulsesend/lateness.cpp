#include "pulsesend/lateness.h"

#include <algorithm>
#include <cstdio>

namespace pulsesend {

Lateness latenessOf(const std::vector<board::SentEdge>& edges, std::uint64_t fromMicros, std::uint64_t toMicros) {
  std::vector<std::uint64_t> late;
  for (const board::SentEdge& e : edges)
    if (e.dueNanos >= fromMicros * 1000u && e.dueNanos < toMicros * 1000u) late.push_back(e.lateNanos());
  Lateness l;
  l.edges = late.size();
  if (late.empty()) return l;
  std::sort(late.begin(), late.end());
  // Nearest rank: the smallest value at or above the given share of them.
  auto rank = [&](std::size_t percent) { return late[(late.size() * percent + 99) / 100 - 1]; };
  l.medianNanos = rank(50);
  l.p99Nanos = rank(99);
  l.maxNanos = late.back();
  return l;
}

std::string sentLine(const PlannedItem& item, const Lateness& late) {
  auto us = [](std::uint64_t nanos) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(nanos) / 1000.0);
    return std::string(text);
  };
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(item.endMicros - item.startMicros) / 1000.0);
  return "sent " + item.text + (item.recording ? " (a recording, as it stands)" : "") + ": " +
         std::to_string(late.edges) + (late.edges == 1 ? " edge" : " edges") + " in " + ms + " ms, late by median " +
         us(late.medianNanos) + " us, p99 " + us(late.p99Nanos) + " us, max " + us(late.maxNanos) + " us";
}

}  // namespace pulsesend
