#include "pulsesend/plan_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "protocols/frame_item.h"
#include "protocols/protocol_list.h"
#include "protocols/waveform.h"
#include "pulse/signal_format.h"

namespace pulsesend {
namespace {

std::uint64_t longestHighOf(const protocols::Protocol& p) {
  // Of its longest variant; a pulse width protocol's HIGHs depend on its
  // bits: all 0s and all 1s.
  const protocols::Protocol* v = p.maxBits > 0 ? protocols::variant(p, p.maxBits) : &p;
  if (v == nullptr) v = &p;
  const unsigned bits = v->format.bits;
  const std::uint64_t ones = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  std::uint64_t longest = 0;
  for (const std::uint64_t code : {std::uint64_t{0}, ones})
    for (const pulse::Span& s : protocols::nominalSpans(*v, code))
      if (s.level == 1) longest = std::max<std::uint64_t>(longest, s.micros);
  return longest;
}

std::string scaleText(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

}  // namespace

std::uint64_t longestProtocolHigh() {
  // The HIGH the waveform puts before a LOW no HIGH of the frame precedes.
  std::uint64_t longest = protocols::WaveformOptions{}.high;
  for (const protocols::Protocol& p : protocols::protocols()) longest = std::max(longest, longestHighOf(p));
  for (const protocols::Protocol& p : protocols::namedProtocols()) longest = std::max(longest, longestHighOf(p));
  return longest;
}

std::uint64_t defaultMaxHigh(double pulseScale) {
  const double scaled = std::ceil(static_cast<double>(longestProtocolHigh()) * std::max(1.0, pulseScale));
  return static_cast<std::uint64_t>(scaled);
}

namespace {

// Walks the levels a plan puts on the line, in order, items joined as they
// go, and keeps the longest run of HIGH with where it started. The frames
// of a burst are walked three times at most: a run of HIGH that a frame's
// LOW ends comes out the same in every later repeat, and one through a
// frame that is HIGH whole grows by that frame each repeat.
struct HighRuns {
  std::uint64_t at = 0;        // us from the send's start
  std::uint64_t run = 0;       // the HIGH under way
  std::uint64_t runStart = 0;
  std::uint64_t longest = 0, longestStart = 0;

  void take(const board::Span& s) {
    if (s.micros == 0) return;
    if (s.level == 1) {
      if (run == 0) runStart = at;
      run += s.micros;
      if (run > longest) {
        longest = run;
        longestStart = runStart;
      }
    } else {
      run = 0;
    }
    at += s.micros;
  }
  void take(const std::vector<board::Span>& spans) {
    for (const board::Span& s : spans) take(s);
  }
};

std::uint64_t totalOf(const std::vector<board::Span>& spans) {
  std::uint64_t us = 0;
  for (const board::Span& s : spans) us += s.micros;
  return us;
}

bool allHigh(const std::vector<board::Span>& spans) {
  for (const board::Span& s : spans)
    if (s.level != 1 && s.micros > 0) return false;
  return true;
}

}  // namespace

bool checkLongestHigh(const SendPlan& plan, std::uint64_t maxHighMicros, bool optionGiven, std::string& error) {
  HighRuns runs;
  for (const PlanPiece& p : plan.pieces) {
    switch (p.kind) {
      case PlanPiece::Hold:
        runs.take(p.hold);
        break;
      case PlanPiece::Recording:
        for (const recording::PulsePair& pair : p.pulses) {
          runs.take(board::Span{1, pair.mark});
          runs.take(board::Span{0, pair.space});
        }
        break;
      case PlanPiece::Frames: {
        if (p.count == 0) break;
        runs.take(p.first);
        const std::uint64_t more = p.count - 1;
        const std::uint64_t walked = more < 2 ? more : 2;
        for (std::uint64_t k = 0; k < walked; ++k) runs.take(p.next);
        const std::uint64_t skipped = (more - walked) * totalOf(p.next);
        if (skipped > 0) {
          if (allHigh(p.next)) {
            if (runs.run == 0) runs.runStart = runs.at;
            runs.run += skipped;
            if (runs.run > runs.longest) {
              runs.longest = runs.run;
              runs.longestStart = runs.runStart;
            }
          }
          runs.at += skipped;
        }
        runs.take(p.tail);
        break;
      }
    }
  }
  if (runs.longest <= maxHighMicros) return true;
  std::size_t item = 0;
  while (item + 1 < plan.items.size() && plan.items[item].endMicros <= runs.longestStart) ++item;
  const PlannedItem& p = plan.items[item];
  const std::string high = std::to_string(runs.longest);
  error = "'" + p.text + "': a HIGH of " + high + " us";
  if (p.recording) error += " at " + std::to_string((runs.longestStart - p.startMicros) / 1000u) + " ms into it";
  if (optionGiven)
    error += ", longer than --max-high " + std::to_string(maxHighMicros) + " allows";
  else
    error += ", longer than any protocol's frame holds (" + std::to_string(maxHighMicros) +
             " us): the transmitter would be keyed that long; give --max-high " + high + " to send it";
  return false;
}

std::vector<std::string> scaleWarnings(const Options& options, double pulseScale) {
  std::vector<std::string> said;
  if (pulseScale == 1) return said;
  for (const std::string& item : options.items) {
    protocols::ItemStep step;
    std::string error;
    if (protocols::readItem(item, 1, true, step, error) != protocols::ItemRead::Ok ||
        step.kind != protocols::ItemStep::Frame)
      continue;
    const std::size_t colon = item.find(':');
    const protocols::Protocol* p = protocols::findProtocol(item.substr(0, colon));
    if (p == nullptr) continue;
    std::set<std::string> told;
    for (const pulse::Span& s : step.spans) {
      const std::uint64_t scaled = static_cast<std::uint64_t>(std::llround(static_cast<double>(s.micros) * pulseScale));
      for (const pulse::Band& b : pulse::bands(p->format)) {
        if (b.level != s.level || !b.window.contains(static_cast<unsigned>(s.micros))) continue;
        if (scaled >= b.window.min && scaled <= b.window.max) continue;
        if (!told.insert(b.name).second) continue;
        said.push_back("'" + item + "' at PULSE_SCALE=" + scaleText(pulseScale) + ": its " + b.name + " of " +
                       std::to_string(scaled) + " us is outside the " + std::to_string(b.window.min) + ".." +
                       std::to_string(b.window.max) +
                       " us window a receiver reads it in (one that runs with the same PULSE_SCALE reads it)");
      }
    }
  }
  return said;
}

}  // namespace pulsesend
