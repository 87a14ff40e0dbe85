// The sending loop of frames: each frame taken from a source as the send
// goes (so that what is held is one frame, not the whole send), each edge at
// its own deadline as sendSpans sets them. Every buffer it uses is sized
// before the first edge. A frame whose windows leave a margin is never sent
// spoiled: once one of its edges is due later than that margin allows, the
// edge is not set; the line goes LOW for a gap no receiver reads as part of
// a frame, and the frame is sent again whole (its lead first: the sync that
// opens it). A stop asked for (a job-control signal) drives the line LOW
// first; after the process goes on again the frame under way is sent again
// whole, never finished from the middle.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "gpio/timed_sender.h"

namespace board {

// One frame of a send, as a receiver reads it: its spans (its gap after it
// included) and the lateness its windows take: an edge late by d makes the
// span before it d longer and the one after it d shorter, so a frame whose
// edges all came within `marginNanos` still fits the windows its nominal
// spans fit. 0: no windows (a recording, a hold): never cut nor sent again.
struct TimedFrame {
  std::vector<Span> spans;
  std::uint64_t marginNanos = 0;
  // Sent before the frame when it is sent again after a cut: what opens it
  // for a receiver (the sync an rc-switch repeat follows); often nothing.
  std::vector<Span> lead;
  std::size_t item = 0;        // the caller's: whose frame it is
  std::uint64_t number = 1;    // the caller's: its place among its item's
};

// Where frames come from, one at a time.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame into `frame`, its vectors' room reused; false at the end.
  virtual bool next(TimedFrame& frame) = 0;
  // The most spans a frame from it holds, its lead included.
  virtual std::size_t maxSpans() const = 0;
};

// The frames of a list, in turn.
class FrameList : public FrameSource {
 public:
  explicit FrameList(const std::vector<TimedFrame>& frames) : frames_(frames) {}
  bool next(TimedFrame& frame) override;
  std::size_t maxSpans() const override;

 private:
  const std::vector<TimedFrame>& frames_;
  std::size_t at_ = 0;
};

// Takes the edges of each send of a frame that stood, as it stands (never
// those of a send that was cut). Called between edges: it must be quick
// and allocate nothing.
class SentEdges {
 public:
  virtual ~SentEdges() = default;
  virtual void frameSent(const TimedFrame& frame, const SentEdge* edges, std::size_t count) = 0;
};

// How many times a frame is sent again at most when its edges came late.
constexpr unsigned kMaxResends = 5;
// The LOW after a cut, unless told otherwise: longer than twice the longest
// pulse any receiver's windows take (EV1527's sync, 11.4 ms), so that every
// receiver ends the frame it was reading.
constexpr std::uint64_t kDefaultCutGapNanos = 25000000;
// How many sends found late are kept, each, for the caller to say.
constexpr std::size_t kKeptLateSends = 64;

struct FrameSendOptions {
  SendOptions send;  // the start, the spin, the stop flag; the line rests LOW, whatever restLevel says
  unsigned maxResends = kMaxResends;
  std::uint64_t cutGapNanos = kDefaultCutGapNanos;
  // A frame without a margin (a recording) whose edge comes this much late
  // or more has the rest of it moved on by that much, so that the spans
  // after the late one keep their lengths instead of going out back to back
  // (after a stop, a stall of the machine).
  std::uint64_t stallNanos = 1000000;
  // The busy wait before deadlines takes at most this much of each window
  // of time: spans shorter than the spin would otherwise have the sender
  // spin without end, which the kernel's real-time throttling (5 % of each
  // second kept for the rest) answers by stopping it for tens of ms. Past
  // it, each wait sleeps right up to its deadline until the window ends.
  std::uint64_t spinWindowNanos = 100000000, spinBudgetNanos = 80000000;
  // Set (to the signal, by a handler) to stop the process: the line is
  // driven LOW, the flag cleared, then `suspend` called, which returns once
  // the process goes on. Null: never.
  volatile std::sig_atomic_t* suspendFlag = nullptr;
  void (*suspend)(int signal) = nullptr;
  // A count a handler of SIGCONT moves on: when it moved, the process was
  // stopped (SIGSTOP, which nothing catches), and the frame under way is
  // ended as after a stop asked for. Null: never looked at.
  const volatile std::sig_atomic_t* continued = nullptr;
};

struct FramesReport {
  unsigned resends = 0;  // sends cut for lateness and sent again
  // Of the sends cut: the worst lateness, and the narrowest margin.
  std::uint64_t resentLateNanos = 0, resentMarginNanos = 0;
  // Frames cut at their last allowed send, given up (the rest of each not
  // sent), their worst lateness and narrowest margin.
  unsigned spoiled = 0;
  std::uint64_t spoiledLateNanos = 0, spoiledMarginNanos = 0;
  // The first kKeptLateSends sends cut for lateness, in order; lateDropped
  // counts those after them.
  struct LateSend {
    std::size_t item;
    std::uint64_t number;
    std::uint64_t lateNanos, marginNanos;
    bool again;
  };
  std::vector<LateSend> late;
  std::size_t lateDropped = 0;
  // Frames ended by a stop of the process and sent again whole (not counted
  // among the resends, and not given up), and times a frame without margin
  // was moved on after a stall.
  unsigned stoppedResends = 0, stalls = 0;
  std::uint64_t edges = 0;     // edges of the sends that stood
  std::uint64_t endNanos = 0;  // when the send ended, after time 0 (stalls and cuts included)
  std::string error;
  bool stopped = false;
};

// Sends every frame of `frames` on `line` in turn, each edge at its own
// deadline; the edges of each send that stood go to `sent` (may be null).
// False with report.error when a write failed, or report.stopped when the
// stop flag was set: the line is then set LOW at once and nothing more is
// sent. A frame given up after its resends is no failure here
// (report.spoiled): the caller decides.
bool sendFrames(OutputLine& line, Clock& clock, FrameSource& frames, const FrameSendOptions& options,
                SentEdges* sent, FramesReport& report);

}  // namespace board
