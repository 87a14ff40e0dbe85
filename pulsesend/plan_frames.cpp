#include "pulsesend/plan_frames.h"

#include <algorithm>

namespace pulsesend {

bool PlanFrames::next(board::TimedFrame& frame) {
  for (; piece_ < plan_.pieces.size(); ++piece_, at_ = 0) {
    const PlanPiece& p = plan_.pieces[piece_];
    frame.spans.clear();
    frame.lead.clear();
    frame.item = p.item;
    frame.marginNanos = 0;
    switch (p.kind) {
      case PlanPiece::Hold:
        if (at_ > 0) continue;
        frame.spans.push_back(p.hold);
        frame.number = 1;
        ++at_;
        return true;
      case PlanPiece::Recording: {
        if (at_ >= p.pulses.size()) continue;
        const std::size_t end = std::min<std::size_t>(p.pulses.size(), at_ + kRecordingPulsesAFrame);
        frame.number = at_ / kRecordingPulsesAFrame + 1;
        for (; at_ < end; ++at_) {
          appendSpan(frame.spans, 1, p.pulses[at_].mark);
          appendSpan(frame.spans, 0, p.pulses[at_].space);
        }
        return true;
      }
      case PlanPiece::Frames: {
        if (at_ >= p.count) continue;
        const std::vector<board::Span>& spans = at_ == 0 ? p.first : p.next;
        frame.spans.assign(spans.begin(), spans.end());
        if (at_ + 1 == p.count)
          for (const board::Span& s : p.tail) appendSpan(frame.spans, s.level, s.micros);
        const std::vector<board::Span>& lead = at_ == 0 ? p.firstLead : p.lead;
        frame.lead.assign(lead.begin(), lead.end());
        frame.marginNanos = p.marginNanos;
        frame.number = ++at_;
        return true;
      }
    }
  }
  return false;
}

std::size_t PlanFrames::maxSpans() const {
  std::size_t most = 1;
  for (const PlanPiece& p : plan_.pieces) {
    if (p.kind == PlanPiece::Recording) most = std::max(most, 2 * kRecordingPulsesAFrame);
    if (p.kind == PlanPiece::Frames)
      most = std::max(most, std::max(p.first.size(), p.next.size()) + p.tail.size() +
                                std::max(p.lead.size(), p.firstLead.size()));
  }
  return most;
}

}  // namespace pulsesend
