#include "gpio/frame_sender.h"

#include <algorithm>
#include <utility>

namespace board {

bool FrameList::next(TimedFrame& frame) {
  if (at_ >= frames_.size()) return false;
  const TimedFrame& f = frames_[at_++];
  frame.spans.assign(f.spans.begin(), f.spans.end());
  frame.lead.assign(f.lead.begin(), f.lead.end());
  frame.marginNanos = f.marginNanos;
  frame.item = f.item;
  frame.number = f.number;
  return true;
}

std::size_t FrameList::maxSpans() const {
  std::size_t most = 0;
  for (const TimedFrame& f : frames_) most = std::max(most, f.spans.size() + f.lead.size());
  return most;
}

namespace {

enum class Wait { Due, Stop, Suspend, Continued };

enum class Outcome {
  Sent,       // every edge set
  Cut,        // an edge past the margin: not set, the line LOW
  Restarted,  // ended by a stop of the process: to be sent again whole
  Stopped,    // the stop flag
  Failed,     // a write failed
};

class Sender {
 public:
  Sender(OutputLine& line, Clock& clock, const FrameSendOptions& options, FramesReport& report,
         std::size_t maxEdges)
      : line_(line), clock_(clock), o_(options), report_(report) {
    // Sized and touched now, so that no page is first met between edges.
    edges_.resize(maxEdges);
    edges_.clear();
    if (o_.continued != nullptr) seenContinued_ = *o_.continued;
    start_ = clock_.nowNanos() + o_.send.startDelayNanos;
    window_ = start_;
  }

  const std::vector<SentEdge>& edges() const { return edges_; }
  std::uint64_t at() const { return at_; }

  // One send of `frame` (its lead first when `withLead`) from at_; at_ is
  // then where what comes next begins. On Cut, `late` is the lateness of the
  // edge not set.
  Outcome send(const TimedFrame& frame, bool withLead, std::uint64_t& late) {
    edges_.clear();
    std::uint64_t due = at_;
    auto one = [&](const Span& span) {
      if (span.micros == 0) return Outcome::Sent;
      const int to = span.level ? 1 : 0;
      while (to != level_) {
        const Wait w = waitUntil(start_ + due);
        if (w == Wait::Stop) return Outcome::Stopped;
        if (w == Wait::Continued) {
          // A SIGCONT is a stop only when time jumped while it lasted: the
          // edge due now past what its frame allows (a frame without
          // windows: past a stall). One sent with no stop before it
          // changes nothing.
          const std::uint64_t now = clock_.nowNanos();
          const std::uint64_t allowed = frame.marginNanos > 0 ? frame.marginNanos : o_.stallNanos;
          if (now <= start_ + due + allowed) continue;
        }
        if (w != Wait::Due) {
          if (!rest()) return Outcome::Failed;
          if (w == Wait::Suspend) suspend();
          // Never finished from the middle: a frame with windows is sent
          // again whole after the gap; one without goes on at its next edge
          // after it.
          const std::uint64_t now = clock_.nowNanos();
          if (frame.marginNanos > 0) {
            at_ = now + o_.cutGapNanos - start_;
            return Outcome::Restarted;
          }
          start_ = now + o_.cutGapNanos - due;
          continue;  // the line is LOW now: the edge, if still one
        }
        const std::uint64_t now = clock_.nowNanos();
        const std::uint64_t deadline = start_ + due;
        const std::uint64_t lateNanos = now > deadline ? now - deadline : 0;
        if (frame.marginNanos > 0 && lateNanos > frame.marginNanos) {
          late = lateNanos;
          if (!rest()) return Outcome::Failed;
          at_ = now + o_.cutGapNanos - start_;
          return Outcome::Cut;
        }
        std::string& error = report_.error;
        if (!line_.setLevel(to, error)) return Outcome::Failed;
        level_ = to;
        if (frame.marginNanos > 0) {
          // Taken from the CPU between the clock and the write: the edge is
          // out late, so the frame is cut right after it.
          const std::uint64_t after = clock_.nowNanos();
          if (after > deadline && after - deadline > frame.marginNanos) {
            late = after - deadline;
            if (!rest()) return Outcome::Failed;
            at_ = after + o_.cutGapNanos - start_;
            return Outcome::Cut;
          }
        }
        if (edges_.size() < edges_.capacity()) edges_.push_back({to, due, due + lateNanos});
        if (frame.marginNanos == 0 && lateNanos >= o_.stallNanos) {
          // The rest of it keeps its lengths from this edge on.
          start_ += lateNanos;
          ++report_.stalls;
        }
      }
      due += span.micros * 1000u;
      return Outcome::Sent;
    };
    if (withLead) {
      for (const Span& s : frame.lead) {
        const Outcome o = one(s);
        if (o != Outcome::Sent) return o;
      }
    }
    for (const Span& s : frame.spans) {
      const Outcome o = one(s);
      if (o != Outcome::Sent) return o;
    }
    at_ = due;
    return Outcome::Sent;
  }

  // To the end of the send, then LOW: its edge kept in edges() alone.
  // False when stopped or a write failed.
  bool end() {
    edges_.clear();
    // The send lasts to the end of its last span, LOW or not.
    const Wait w = waitUntil(start_ + at_);
    if (w == Wait::Stop) {
      report_.stopped = true;
      return false;
    }
    const std::uint64_t now = clock_.nowNanos();
    const std::uint64_t deadline = start_ + at_;
    const bool edge = level_ != 0;
    if (!rest()) return false;
    if (edge && w == Wait::Due) edges_.push_back({0, at_, at_ + (now > deadline ? now - deadline : 0)});
    if (w == Wait::Suspend) suspend();
    return true;
  }

  // The line LOW at once, whatever it was.
  bool rest() {
    if (level_ == 0) return true;
    if (!line_.setLevel(0, report_.error)) return false;
    level_ = 0;
    return true;
  }
  void restAnyway() {
    std::string ignored;
    line_.setLevel(0, ignored);
    level_ = 0;
  }

 private:
  Wait flags() {
    if (o_.send.stop != nullptr && *o_.send.stop != 0) return Wait::Stop;
    if (o_.suspendFlag != nullptr && *o_.suspendFlag != 0) return Wait::Suspend;
    if (o_.continued != nullptr && *o_.continued != seenContinued_) {
      seenContinued_ = *o_.continued;
      return Wait::Continued;
    }
    return Wait::Due;
  }
  bool watched() const { return o_.send.stop != nullptr || o_.suspendFlag != nullptr || o_.continued != nullptr; }

  // Asleep to a little before `deadline`, then a busy wait to it, within
  // the spin budget; cut short by a flag, looked at every kStopCheckNanos.
  Wait waitUntil(std::uint64_t deadline) {
    std::uint64_t now = clock_.nowNanos();
    if (now - window_ >= o_.spinWindowNanos) {
      window_ = now;
      spun_ = 0;
    }
    const std::uint64_t spin = spun_ >= o_.spinBudgetNanos ? 0 : o_.send.spinNanos;
    if (deadline > spin) {
      const std::uint64_t wake = deadline - spin;
      if (!watched()) {
        clock_.sleepUntil(wake);
      } else {
        for (; now < wake; now = clock_.nowNanos()) {
          const Wait w = flags();
          if (w != Wait::Due) return w;
          clock_.sleepUntil(wake - now > kStopCheckNanos ? now + kStopCheckNanos : wake);
        }
      }
    }
    Wait w = flags();
    if (w != Wait::Due) return w;
    const std::uint64_t before = clock_.nowNanos();
    clock_.spinUntil(deadline);
    spun_ += clock_.nowNanos() - before;
    return flags();
  }

  void suspend() {
    const int signal = *o_.suspendFlag;
    *o_.suspendFlag = 0;
    if (o_.suspend != nullptr) o_.suspend(signal);
    // Its own SIGCONT is no stop of another kind.
    if (o_.continued != nullptr) seenContinued_ = *o_.continued;
  }

  OutputLine& line_;
  Clock& clock_;
  const FrameSendOptions& o_;
  FramesReport& report_;
  std::vector<SentEdge> edges_;
  std::uint64_t start_ = 0;  // time 0 on the clock, moved on by cuts and stalls
  std::uint64_t at_ = 0;     // ns after start_: where the next send begins
  int level_ = -1;           // unknown before the first edge
  std::uint64_t window_ = 0, spun_ = 0;
  std::sig_atomic_t seenContinued_ = 0;
};

void keepLate(FramesReport& report, const TimedFrame& frame, std::uint64_t late, bool again) {
  if (report.late.size() < kKeptLateSends) {
    report.late.push_back({frame.item, frame.number, late, frame.marginNanos, again});
  } else {
    ++report.lateDropped;
  }
}

}  // namespace

bool sendFrames(OutputLine& line, Clock& clock, FrameSource& frames, const FrameSendOptions& options,
                SentEdges* sent, FramesReport& report) {
  report = FramesReport{};
  report.late.reserve(kKeptLateSends);
  const std::size_t most = frames.maxSpans();
  TimedFrame a, b;
  for (TimedFrame* f : {&a, &b}) {
    f->spans.resize(most);
    f->spans.clear();
    f->lead.resize(most);
    f->lead.clear();
  }
  Sender sender(line, clock, options, report, most + 1);
  TimedFrame* frame = &a;
  TimedFrame* following = &b;
  bool have = frames.next(*frame);
  while (have) {
    bool withLead = false;
    for (unsigned sends = 0;;) {
      std::uint64_t late = 0;
      const Outcome o = sender.send(*frame, withLead, late);
      if (o == Outcome::Sent) {
        if (sent != nullptr) sent->frameSent(*frame, sender.edges().data(), sender.edges().size());
        report.edges += sender.edges().size();
        break;
      }
      if (o == Outcome::Stopped || o == Outcome::Failed) {
        report.stopped = o == Outcome::Stopped;
        sender.restAnyway();
        return false;
      }
      withLead = true;
      if (o == Outcome::Restarted) {
        ++report.stoppedResends;
        continue;
      }
      // Cut: sent again, or given up, its rest not sent.
      const bool again = sends < options.maxResends;
      keepLate(report, *frame, late, again);
      auto worst = [&](std::uint64_t& l, std::uint64_t& margin, bool first) {
        l = std::max(l, late);
        if (first || frame->marginNanos < margin) margin = frame->marginNanos;
      };
      if (!again) {
        worst(report.spoiledLateNanos, report.spoiledMarginNanos, report.spoiled == 0);
        ++report.spoiled;
        break;
      }
      worst(report.resentLateNanos, report.resentMarginNanos, report.resends == 0);
      ++report.resends;
      ++sends;
    }
    // Taken while the last span of the frame lasts.
    have = frames.next(*following);
    std::swap(frame, following);
  }
  if (!sender.end()) {
    sender.restAnyway();
    return false;
  }
  // The last edge, LOW at the end of the last span, is of the last frame.
  if (sent != nullptr && !sender.edges().empty()) sent->frameSent(*following, sender.edges().data(), 1);
  report.edges += sender.edges().size();
  report.endNanos = sender.at();
  return true;
}

}  // namespace board
