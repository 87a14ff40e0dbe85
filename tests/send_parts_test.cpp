// pulsesend's parts below its main: the plan of what goes on the line, and
// the lateness figures of -v; and the sending loop stopped midway.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>


#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "gpio/frame_sender.h"
#include "gpio/timed_sender.h"
#include "pulsesend/lateness.h"
#include "pulsesend/plan_frames.h"
#include "pulsesend/send_lateness.h"
#include "pulsesend/send_plan.h"
#include "pulsesend/send_run.h"
#include "protocols/waveform.h"
#include "protocols/frame_item.h"
#include "recording/span_sink.h"
#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"

namespace {

TEST(SendLateness, MedianP99AndMaxAreTheNearestRanksOfTheItemsEdges) {
  struct Case {
    std::vector<std::uint64_t> late;  // ns, one edge each
    std::uint64_t median, p99, max;
  };
  std::vector<std::uint64_t> hundred;
  for (std::uint64_t i = 1; i <= 100; ++i) hundred.push_back(i * 1000);
  const Case cases[] = {
      {{5000}, 5000, 5000, 5000},
      {{3000, 1000, 2000}, 2000, 3000, 3000},
      {{1000, 2000, 3000, 4000}, 2000, 4000, 4000},
      {{100, 200, 25500}, 200, 25500, 25500},
      {hundred, 50000, 99000, 100000},
      {{900000000, 1000}, 1000, 900000000, 900000000},
  };
  for (const Case& c : cases) {
    pulsesend::LatenessHistogram h;
    for (const std::uint64_t late : c.late) h.add(late);
    const pulsesend::Lateness l = h.figures();
    EXPECT_EQ(l.edges, c.late.size());
    // Exact to the 0.1 us below 25.6 us; above, the least value of a step
    // of 1/32 of it, never above what was.
    for (const auto& [got, want] : {std::pair{l.medianNanos, c.median}, std::pair{l.p99Nanos, c.p99}}) {
      EXPECT_LE(got, want);
      EXPECT_GE(got, want < 25600 ? want : want - want / 32);
    }
    EXPECT_EQ(l.maxNanos, c.max);
  }
  // Each item its own; all of them together.
  pulsesend::SendLateness items(2, true);
  board::TimedFrame frame;
  const std::vector<board::SentEdge> a{{1, 0, 9000}, {0, 1000000, 1001000}}, b{{1, 2000000, 2007000}};
  items.frameSent(frame, a.data(), a.size());
  frame.item = 1;
  items.frameSent(frame, b.data(), b.size());
  EXPECT_EQ(items.edges(0), 2u);
  EXPECT_EQ(items.maxNanos(0), 9000u);
  EXPECT_EQ(items.of(1).maxNanos, 7000u);
  EXPECT_EQ(items.all().edges, 3u);
  EXPECT_EQ(items.all().medianNanos, 7000u);
  // Without -v no histogram: the worst alone.
  pulsesend::SendLateness quiet(1, false);
  quiet.frameSent(board::TimedFrame{}, a.data(), a.size());
  EXPECT_FALSE(quiet.of(0).quantiles);
  EXPECT_EQ(quiet.of(0).maxNanos, 9000u);
}

// The frames of a plan, as the send takes them.
std::vector<board::TimedFrame> framesOf(const pulsesend::SendPlan& plan) {
  pulsesend::PlanFrames source(plan);
  std::vector<board::TimedFrame> frames;
  for (board::TimedFrame f; source.next(f);) frames.push_back(f);
  return frames;
}

// What a list of frames puts on the line, a level in a row one span.
std::vector<std::pair<int, std::uint64_t>> lineOf(const std::vector<board::TimedFrame>& frames) {
  std::vector<std::pair<int, std::uint64_t>> out;
  for (const board::TimedFrame& f : frames)
    for (const board::Span& s : f.spans) {
      if (s.micros == 0) continue;
      if (!out.empty() && out.back().first == s.level) {
        out.back().second += s.micros;
      } else {
        out.push_back({s.level, s.micros});
      }
    }
  return out;
}

TEST(SendPlan, FramesAreSentAsPulsegenWritesThemWithTheGapBetweenItems) {
  pulsesend::Options o;
  o.items = {"raw:500,700", "low:1000", "high:2000"};
  o.gapMillis = 3;
  pulsesend::SendPlan plan;
  std::string error;
  ASSERT_TRUE(pulsesend::planSend(o, 1, plan, error)) << error;
  // HIGH 300 before each LOW, HIGH 300 and the 10 ms gap after the frame;
  // then 3 ms LOW between items, the LOW item joining them.
  const std::vector<std::pair<int, std::uint64_t>> want{{1, 300}, {0, 500}, {1, 300},  {0, 700},
                                                        {1, 300}, {0, 10000 + 3000 + 1000 + 3000}, {1, 2000}};
  std::vector<std::pair<int, std::uint64_t>> got = lineOf(framesOf(plan));
  EXPECT_EQ(got, want);
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_EQ(plan.items[0].startMicros, 0u);
  EXPECT_EQ(plan.items[0].endMicros, 12100u);
  EXPECT_EQ(plan.items[1].startMicros, 15100u);
  EXPECT_EQ(plan.items[2].startMicros, 19100u);
  EXPECT_EQ(plan.micros(), 21100u);

  // PULSE_SCALE stretches a frame's pulses and HIGHs, not its gap.
  o.items = {"raw:500"};
  ASSERT_TRUE(pulsesend::planSend(o, 2, plan, error)) << error;
  got = lineOf(framesOf(plan));
  EXPECT_EQ(got, (std::vector<std::pair<int, std::uint64_t>>{{1, 600}, {0, 1000}, {1, 600}, {0, 10000}}));
}

// What pulsegen's waveform writes, a level in a row one span.
struct LineSink : recording::SpanSink {
  std::vector<std::pair<int, std::uint64_t>> spans;
  void add(int level, std::uint64_t us) {
    if (us == 0) return;
    if (!spans.empty() && spans.back().first == level) {
      spans.back().second += us;
    } else {
      spans.push_back({level, us});
    }
  }
  void high(std::uint64_t us) override { add(1, us); }
  void low(std::uint64_t us) override { add(0, us); }
  void endPacket() override {}
  bool failed() const override { return false; }
};

TEST(SendPlan, EachRepeatIsAFrameOfItsOwnAndTogetherTheyAreWhatPulsegenWrites) {
  const std::string items[] = {"ev1527:10863601", "rcswitch2:4095,12", "rcswitch3:77", "rcswitch6:8388608",
                               "nexus:171,2,-5.3,64", "remote:4242", "probe:21,1,5", "raw:500,700"};
  for (const std::string& item : items) {
    for (const unsigned repeat : {0u, 1u, 3u}) {  // 0: the protocol's own count
      for (const double scale : {1.0, 0.96}) {
        SCOPED_TRACE(item + " x" + std::to_string(repeat) + " scale " + std::to_string(scale));
        pulsesend::Options o;
        o.items = {item};
        o.repeat = repeat == 0 ? 1 : repeat;
        o.repeatGiven = repeat != 0;
        pulsesend::SendPlan plan;
        std::string error;
        ASSERT_TRUE(pulsesend::planSend(o, scale, plan, error)) << error;
        protocols::ItemStep step;
        ASSERT_EQ(protocols::readItem(item, o.repeat, o.repeatGiven, step, error), protocols::ItemRead::Ok);
        protocols::WaveformOptions w;
        w.clockScale = scale;
        LineSink pulsegen;
        protocols::Waveform(w, pulsegen).send(step);
        const std::vector<board::TimedFrame> frames = framesOf(plan);
        EXPECT_EQ(lineOf(frames), pulsegen.spans);
        // A frame a repeat, each with the item's margin.
        const protocols::Protocol* p = protocols::findProtocol(item.substr(0, item.find(':')));
        const unsigned times = repeat != 0 ? repeat : (p != nullptr ? p->repeats : 1);
        ASSERT_EQ(frames.size(), times);
        for (std::size_t f = 0; f < frames.size(); ++f) {
          EXPECT_EQ(frames[f].number, f + 1);
          EXPECT_EQ(frames[f].marginNanos, frames[0].marginNanos);
          EXPECT_EQ(frames[f].marginNanos > 0, p != nullptr);
        }
        std::uint64_t micros = 0;
        for (const auto& s : pulsegen.spans) micros += s.second;
        EXPECT_EQ(plan.micros(), micros);
      }
    }
  }
}

TEST(SendPlan, ARepeatSentAgainAfterACutOpensWithWhatOpensItForAReceiver) {
  // rc-switch's repeats are data, then the sync: one sent again after a cut
  // has its sync first; Nexus's share the mark one ends with and the next
  // opens with; the remote's are whole.
  struct Case {
    std::string item;
    std::vector<std::pair<int, std::uint64_t>> lead;  // of every repeat
  };
  const Case cases[] = {{"ev1527:1", {{1, 350}, {0, 10850}}}, {"rcswitch2:1", {{1, 650}, {0, 6500}}},
                        {"remote:1", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    pulsesend::Options o;
    o.items = {c.item};
    o.repeat = 3;
    o.repeatGiven = true;
    pulsesend::SendPlan plan;
    std::string error;
    ASSERT_TRUE(pulsesend::planSend(o, 1, plan, error)) << error;
    for (const board::TimedFrame& f : framesOf(plan)) {
      std::vector<std::pair<int, std::uint64_t>> lead;
      for (const board::Span& s : f.lead) lead.push_back({s.level, s.micros});
      EXPECT_EQ(lead, c.lead);
    }
  }
  pulsesend::Options o;
  o.items = {"nexus:171,2,-5.3,64"};
  pulsesend::SendPlan plan;
  std::string error;
  ASSERT_TRUE(pulsesend::planSend(o, 1, plan, error)) << error;
  const std::vector<board::TimedFrame> frames = framesOf(plan);
  ASSERT_GT(frames.size(), 2u);
  EXPECT_TRUE(frames[0].lead.empty());
  ASSERT_EQ(frames[1].lead.size(), 1u);
  EXPECT_EQ(frames[1].lead[0].level, 1);
  EXPECT_EQ(frames[1].spans.front().level, 0);
}

TEST(SendPlan, AHugeRepeatIsHeldAsOneRepeat) {
  // A million EV1527 repeats (12 hours): the plan holds one repeat's spans.
  pulsesend::Options o;
  o.items = {"ev1527:1"};
  o.repeat = 1000000;
  o.repeatGiven = true;
  pulsesend::SendPlan plan;
  std::string error;
  ASSERT_TRUE(pulsesend::planSend(o, 1, plan, error)) << error;
  ASSERT_EQ(plan.pieces.size(), 1u);
  EXPECT_EQ(plan.pieces[0].count, 1000000u);
  EXPECT_LT(plan.pieces[0].first.size() + plan.pieces[0].next.size(), 200u);
  pulsesend::PlanFrames source(plan);
  EXPECT_LT(source.maxSpans(), 200u);
  EXPECT_GT(plan.micros(), 12ull * 3600 * 1000000);
}

// A line that counts what it is driven to and raises the stop flag at its
// `stopAt`th write, as a signal in the middle of a send would.
struct StoppingLine : board::OutputLine {
  volatile std::sig_atomic_t flag = 0;
  std::size_t stopAt = 0;
  std::vector<int> set;
  bool setLevel(int level, std::string&) override {
    set.push_back(level);
    if (set.size() == stopAt) flag = 1;
    return true;
  }
  std::string description() const override { return "test line"; }
};

TEST(SendStop, AStopEndsTheSendBeforeTheNextEdgeAndLeavesTheLineLow) {
  for (std::size_t stopAt : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(stopAt);
    board::VirtualClock clock;
    StoppingLine line;
    line.stopAt = stopAt;
    board::SendOptions options;
    options.stop = &line.flag;
    board::SendReport report;
    EXPECT_FALSE(board::sendSpans(line, clock, {{1, 300}, {0, 400}, {1, 500}, {0, 600}}, options, report));
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.edges.size(), stopAt);
    EXPECT_EQ(line.set.back(), 0);
    EXPECT_EQ(line.set.size(), stopAt + 1);  // the writes before, then LOW at once
  }
  // Stopped before it starts: nothing but LOW.
  board::VirtualClock clock;
  StoppingLine line;
  line.flag = 1;
  board::SendOptions options;
  options.stop = &line.flag;
  board::SendReport report;
  EXPECT_FALSE(board::sendSpans(line, clock, {{1, 300}}, options, report));
  EXPECT_EQ(line.set, std::vector<int>{0});
}

TEST(SendStop, OnTheMonotonicClockAStopEndsALongSleepSoon) {
  board::MonotonicClock clock;
  StoppingLine line;
  line.stopAt = 1;  // raised as the HIGH is set: the 60 s that follow are cut
  board::SendOptions options;
  options.stop = &line.flag;
  board::SendReport report;
  const std::uint64_t before = clock.nowNanos();
  EXPECT_FALSE(board::sendSpans(line, clock, {{1, 60000000}, {0, 100}}, options, report));
  EXPECT_TRUE(report.stopped);
  EXPECT_LT(clock.nowNanos() - before, 30000000000u);
  EXPECT_EQ(line.set, (std::vector<int>{1, 0}));
}


// A virtual clock, in ns, whose busy waits end late at chosen ones (counted
// from 0, one for each edge and one at the end of the send), as a sender
// that loses its CPU right before a deadline does.
class LateClock : public board::Clock {
 public:
  std::set<std::size_t> lateSpins;
  std::uint64_t lateNanos = 0;
  std::size_t spins = 0;
  std::uint64_t spunNanos = 0;  // in busy waits, all told

  std::uint64_t micros() override { return now_ / 1000; }
  std::uint64_t nowMicros() override { return now_ / 1000; }
  std::uint64_t nowNanos() override { return now_; }
  void sleepUntil(std::uint64_t nanos) override { now_ = std::max(now_, nanos); }
  void spinUntil(std::uint64_t nanos) override {
    if (nanos > now_) spunNanos += nanos - now_;
    sleepUntil(nanos);
    if (lateSpins.count(spins++) != 0) now_ += lateNanos;
  }
  void sleepFor(std::uint64_t micros) override { now_ += micros * 1000; }

 private:
  std::uint64_t now_ = 0;
};

// A line that keeps when each level was set, on its clock; at its
// `actAt`th write (from 1) it calls `act`, as a signal then would.
struct TimedLine : board::OutputLine {
  explicit TimedLine(board::Clock& c) : clock(c) {}
  board::Clock& clock;
  std::vector<std::pair<int, std::uint64_t>> set;  // level, ns
  std::size_t actAt = 0;
  std::function<void()> act;
  bool setLevel(int level, std::string&) override {
    set.push_back({level, clock.nowNanos()});
    if (set.size() == actAt && act) act();
    return true;
  }
  std::string description() const override { return "timed test line"; }
  // The LOW spans the line was driven to, in us, as a receiver measures them.
  std::vector<unsigned> lows() const {
    std::vector<unsigned> out;
    for (std::size_t i = 0; i + 1 < set.size(); ++i)
      if (set[i].first == 0 && set[i + 1].first == 1)
        out.push_back(static_cast<unsigned>((set[i + 1].second - set[i].second) / 1000));
    return out;
  }
};

pulsesend::SendPlan planOf(const std::vector<std::string>& items, double scale = 1, unsigned repeat = 0) {
  pulsesend::Options o;
  o.items = items;
  if (repeat > 0) {
    o.repeat = repeat;
    o.repeatGiven = true;
  }
  pulsesend::SendPlan plan;
  std::string error;
  EXPECT_TRUE(pulsesend::planSend(o, scale, plan, error)) << error;
  return plan;
}

// Sends `frames`, keeping what each send that stood set.
struct Kept : board::SentEdges {
  std::vector<std::size_t> items;  // an entry an edge
  void frameSent(const board::TimedFrame& frame, const board::SentEdge*, std::size_t count) override {
    items.insert(items.end(), count, frame.item);
  }
};
bool sendList(board::OutputLine& line, board::Clock& clock, const std::vector<board::TimedFrame>& frames,
              board::FramesReport& report, unsigned maxResends = board::kMaxResends, Kept* kept = nullptr,
              board::FrameSendOptions o = {}) {
  board::FrameList list(frames);
  o.maxResends = maxResends;
  return board::sendFrames(line, clock, list, o, kept, report);
}

TEST(SendMargin, IsTheNarrowestDistanceFromASpanToItsWindowsNearerEdge) {
  const pulse::SignalFormat& remote = protocols::findProtocol("remote")->format;
  const pulse::PulseWindow shortLow = remote.shortLow;
  struct Case {
    std::vector<board::Span> spans;
    std::uint64_t margin;  // ns
  };
  const Case cases[] = {
      {{{0, shortLow.min + 30}}, 30000},
      {{{0, shortLow.max - 40}}, 40000},
      {{{0, shortLow.min + 30}, {0, shortLow.max - 10}}, 10000},
      // Spans no window reads (the HIGHs of a pulse-pair frame, a gap) count
      // for nothing; with none read, no margin.
      {{{1, shortLow.min + 5}, {0, 10000000}}, 0},
      {{{1, 300}, {0, shortLow.min + 30}, {0, 10000000}}, 30000},
  };
  for (const Case& c : cases) EXPECT_EQ(pulsesend::marginNanos(remote, c.spans), c.margin);

  // A protocol's frame has its margin, scaled with its spans; a raw: frame,
  // a hold and the gap between items none.
  const std::vector<board::TimedFrame> frames = framesOf(planOf({"remote:12345", "raw:500", "high:100"}));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_GT(frames[0].marginNanos, 0u);
  EXPECT_EQ(frames[1].marginNanos, 0u);
  EXPECT_EQ(frames[2].marginNanos, 0u);
  EXPECT_EQ(frames[0].item, 0u);
  EXPECT_EQ(frames[1].item, 1u);
  EXPECT_EQ(frames[2].item, 2u);
  const std::vector<board::TimedFrame> faster = framesOf(planOf({"remote:12345"}, 0.9));
  ASSERT_EQ(faster.size(), 1u);
  EXPECT_NE(faster[0].marginNanos, frames[0].marginNanos);
  // Scaled out of its windows (a transmitter whose clock runs slow, which
  // a receiver reads told the same PULSE_SCALE), a frame keeps the margin
  // its windows scaled as much leave it: without it, never cut.
  const std::uint64_t ev1527 = framesOf(planOf({"ev1527:1"}))[0].marginNanos;
  const std::uint64_t slow = framesOf(planOf({"ev1527:1"}, 1.33))[0].marginNanos;
  EXPECT_GT(ev1527, 0u);
  EXPECT_NEAR(static_cast<double>(slow), static_cast<double>(ev1527) * 1.33, 1000.0);
  // The narrowest of every protocol's: rc-switch protocol 3's short LOW,
  // 400 us, 32 us either side, nine tenths of it.
  EXPECT_EQ(pulsesend::narrowestMarginNanos(), 28800u);
  // A frame's, nine tenths of the distance to its windows' edges.
  EXPECT_EQ(frames[0].marginNanos,
            pulsesend::usableMargin(pulsesend::marginNanos(
                protocols::findProtocol("remote")->format,
                [] {
                  protocols::ItemStep step;
                  std::string error;
                  protocols::readItem("remote:12345", 1, true, step, error);
                  std::vector<board::Span> spans;
                  for (const pulse::Span& s : step.spans) spans.push_back({s.level, s.micros});
                  return spans;
                }())));
  EXPECT_EQ(frames[0].marginNanos, 45000u);
}

// The bits of every complete frame in `lows`, as a receiver decodes them
// one attempt after another.
std::vector<std::uint64_t> decodeLows(const protocols::Protocol& p, const std::vector<unsigned>& lows) {
  std::vector<std::uint64_t> values;
  for (std::size_t at = 0; at < lows.size();) {
    const pulse::FrameOutcome o = pulse::decodeLowPulses(p.format, lows.data() + at, lows.size() - at);
    if (o.state == pulse::FrameState::Complete) values.push_back(o.bits);
    at += o.consumed;
    if (!pulse::isFinished(o.state)) break;
  }
  return values;
}

// How many edges one send of a frame sets.
std::size_t edgesOf(const board::TimedFrame& frame) {
  board::VirtualClock clock;
  TimedLine line(clock);
  board::FramesReport report;
  EXPECT_TRUE(sendList(line, clock, {frame}, report));
  return line.set.size();
}

TEST(SendCut, AnEdgeLatePastItsMarginIsNeverSetTheFrameIsCutAndSentAgainWhole) {
  const std::vector<board::TimedFrame> frames = framesOf(planOf({"remote:12345"}));
  const std::uint64_t margin = frames[0].marginNanos;
  ASSERT_GT(margin, 1000u);
  board::VirtualClock onTime;
  TimedLine clean(onTime);
  board::FramesReport cleanReport;
  ASSERT_TRUE(sendList(clean, onTime, frames, cleanReport));
  const std::size_t edges = clean.set.size();
  struct Case {
    std::size_t edge;    // the late one, from 0: 4 sets a HIGH, 5 a LOW
    std::uint64_t late;  // ns
    unsigned resends;
  };
  const Case cases[] = {{4, 0, 0},       {4, margin - 1000, 0}, {4, margin, 0},  {4, margin + 1000, 1},
                        {4, 3000000, 1}, {5, margin + 1000, 1}, {5, 900000, 1}, {1, 900000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.edge) + " late by " + std::to_string(c.late));
    LateClock clock;
    clock.lateSpins = {c.edge};
    clock.lateNanos = c.late;
    TimedLine line(clock);
    board::FramesReport report;
    ASSERT_TRUE(sendList(line, clock, frames, report));
    EXPECT_EQ(report.resends, c.resends);
    EXPECT_EQ(report.spoiled, 0u);
    if (c.resends == 0) {
      EXPECT_EQ(line.set.size(), edges);
      continue;
    }
    // The edges before the late one, then the line LOW at once where it was
    // HIGH (the late edge a LOW) or left LOW (the late edge a HIGH, never
    // set): nothing more of that send.
    const bool wasHigh = c.edge % 2 == 1;
    const std::size_t before = c.edge + (wasHigh ? 1 : 0);
    ASSERT_EQ(line.set.size(), before + edges);
    EXPECT_EQ(line.set[before - 1].first, 0);
    if (wasHigh) {
      EXPECT_EQ(line.set[before - 1].second, clean.set[c.edge].second + c.late);
    }
    // Then the gap no receiver reads, and the frame whole, as on time.
    const std::uint64_t cut = clean.set[c.edge].second + c.late;
    EXPECT_EQ(line.set[before].second, cut + board::kDefaultCutGapNanos);
    for (std::size_t e = 0; e < edges; ++e) {
      EXPECT_EQ(line.set[before + e].first, clean.set[e].first) << e;
      EXPECT_EQ(line.set[before + e].second - line.set[before].second, clean.set[e].second) << e;
    }
    ASSERT_EQ(report.late.size(), 1u);
    EXPECT_EQ(report.late[0].lateNanos, c.late);
    EXPECT_EQ(report.late[0].marginNanos, margin);
    EXPECT_TRUE(report.late[0].again);
    EXPECT_EQ(report.resentLateNanos, c.late);
    EXPECT_EQ(pulsesend::resentLine(report),
              "1 frame sent again: their edges came up to " + std::to_string(c.late / 1000) +
                  ".0 us late, more than the " + std::to_string(margin / 1000) + ".0 us their windows allow");
  }
}

TEST(SendCut, ARepeatOfABurstCutIsSentAgainAloneItsSyncFirstThenTheBurstGoesOn) {
  // Three EV1527 repeats: the second one's 11th edge (a HIGH) late.
  const pulsesend::SendPlan plan = planOf({"ev1527:10863601"}, 1, 3);
  const std::vector<board::TimedFrame> frames = framesOf(plan);
  ASSERT_EQ(frames.size(), 3u);
  board::VirtualClock onTime;
  TimedLine clean(onTime);
  board::FramesReport cleanReport;
  ASSERT_TRUE(sendList(clean, onTime, frames, cleanReport));
  const std::size_t perRepeat = edgesOf(frames[0]);
  LateClock clock;
  clock.lateSpins = {perRepeat + 10};
  clock.lateNanos = 900000;
  TimedLine line(clock);
  board::FramesReport report;
  Kept kept;
  ASSERT_TRUE(sendList(line, clock, frames, report, board::kMaxResends, &kept));
  EXPECT_EQ(report.resends, 1u);
  // One repeat more than asked, its sync before it (two edges), not the
  // burst; the late HIGH never set.
  EXPECT_EQ(line.set.size(), clean.set.size() + 10 + 2);
  EXPECT_EQ(kept.items.size(), clean.set.size() + 2);
  ASSERT_EQ(report.late.size(), 1u);
  EXPECT_EQ(report.late[0].number, 2u);
  EXPECT_EQ(pulsesend::lateFrameLine(plan, report.late[0]),
            "frame 2 of ev1527:10863601: an edge came 900.0 us late, more than the " +
                std::to_string(frames[0].marginNanos / 1000) + "." +
                std::to_string(frames[0].marginNanos / 100 % 10) + " us its windows allow: cut, sent again");
  // After the cut: the sync's HIGH and LOW, then the repeat.
  const std::size_t resent = perRepeat + 10;
  EXPECT_EQ(line.set[resent - 1].first, 0);
  EXPECT_EQ(line.set[resent].first, 1);
  EXPECT_EQ((line.set[resent + 1].second - line.set[resent].second) / 1000, 350u);
  EXPECT_EQ((line.set[resent + 2].second - line.set[resent + 1].second) / 1000, 10850u);
  // Every LOW longer than a frame's is the cut's gap.
  for (std::size_t i = 0; i + 1 < line.set.size(); ++i) {
    const std::uint64_t us = (line.set[i + 1].second - line.set[i].second) / 1000;
    if (line.set[i].first == 0 && us > 11000) {
      EXPECT_GE(us, board::kDefaultCutGapNanos / 1000) << i;
    }
  }
}

TEST(SendCut, AFrameLateEveryTimeIsCutSixTimesThenGivenUpAndTheSendGoesOn) {
  const pulsesend::SendPlan plan = planOf({"remote:12345", "remote:54321"});
  const std::vector<board::TimedFrame> frames = framesOf(plan);
  const std::size_t edges = edgesOf(frames[1]);
  LateClock clock;
  // The third edge of each send: two set, the third not, six times over.
  for (std::size_t send = 0; send <= board::kMaxResends; ++send) clock.lateSpins.insert(send * 3 + 2);
  clock.lateNanos = 2000000;
  TimedLine line(clock);
  board::FramesReport report;
  ASSERT_TRUE(sendList(line, clock, frames, report));
  EXPECT_EQ(report.resends, board::kMaxResends);
  EXPECT_EQ(report.spoiled, 1u);
  EXPECT_EQ(report.spoiledLateNanos, 2000000u);
  ASSERT_EQ(report.late.size(), board::kMaxResends + 1);
  EXPECT_TRUE(report.late.front().again);
  EXPECT_FALSE(report.late.back().again);
  // The first code is never sent whole; the second once, after it.
  EXPECT_EQ(line.set.size(), (board::kMaxResends + 1) * 2 + edges);
  const std::vector<std::uint64_t> decoded = decodeLows(*protocols::findProtocol("remote"), line.lows());
  EXPECT_EQ(decoded.size(), 1u);
  EXPECT_EQ(pulsesend::spoiledLine(report),
            "a frame could not be sent on time: its edges came up to 2000.0 us late, more than the " +
                std::to_string(frames[0].marginNanos / 1000) + ".0 us its windows allow, after 5 sends again");
  EXPECT_EQ(pulsesend::lateFrameLine(plan, report.late.back()),
            "frame 1 of remote:12345: an edge came 2000.0 us late, more than the " +
                std::to_string(frames[0].marginNanos / 1000) +
                ".0 us its windows allow: cut, not sent again, sent 6 times already");
}

TEST(SendCut, WhatNoWindowsReadIsNeverCutALongStallMovesTheRestOn) {
  const std::vector<board::TimedFrame> frames = framesOf(planOf({"raw:500,700", "high:1000"}));
  // Late by less than a stall: the edges after it at their own deadlines.
  // By 5 ms, the rest moved on: every span after it keeps its length.
  for (const std::uint64_t late : {400000u, 5000000u}) {
    SCOPED_TRACE(late);
    LateClock clock;
    clock.lateSpins = {1};
    clock.lateNanos = late;
    TimedLine line(clock);
    board::FramesReport report;
    ASSERT_TRUE(sendList(line, clock, frames, report));
    EXPECT_EQ(report.resends, 0u);
    EXPECT_EQ(report.spoiled, 0u);
    EXPECT_EQ(report.stalls, late >= 1000000 ? 1u : 0u);
    ASSERT_EQ(line.set.size(), 8u);
    const std::uint64_t after = (line.set[2].second - line.set[1].second) / 1000;
    EXPECT_EQ(after, late >= 1000000 ? 500u : 500u - late / 1000);
  }
}

TEST(SendCut, EveryCodeDecodesWhenEachCodesFirstSendCameLate) {
  const std::vector<std::string> items{"remote:12345", "remote:777777", "remote:4242"};
  const std::vector<board::TimedFrame> frames = framesOf(planOf(items));
  const protocols::Protocol& remote = *protocols::findProtocol("remote");
  const std::size_t edges = edgesOf(frames[0]);
  auto decoded = [&](unsigned maxResends) {
    LateClock clock;
    // The 6th edge of each code's first send, cut there: five edges, then
    // (sent again) the whole frame.
    for (std::size_t code = 0; code < items.size(); ++code)
      clock.lateSpins.insert(code * (5 + (maxResends > 0 ? edges : 0)) + 5);
    clock.lateNanos = 2000000;
    TimedLine line(clock);
    board::FramesReport report;
    EXPECT_TRUE(sendList(line, clock, frames, report, maxResends));
    return decodeLows(remote, line.lows());
  };
  board::VirtualClock onTime;
  TimedLine clean(onTime);
  board::FramesReport report;
  ASSERT_TRUE(sendList(clean, onTime, frames, report));
  const std::vector<std::uint64_t> want = decodeLows(remote, clean.lows());
  ASSERT_EQ(want.size(), items.size());
  EXPECT_EQ(decoded(board::kMaxResends), want);
  // Never sent again, no frame is sent whole: nothing decodes, and nothing
  // else either.
  EXPECT_EQ(decoded(0).size(), 0u);
}

int levelWhenStopped = -1;
TimedLine* stoppedLine = nullptr;

TEST(SendStopped, AStopAskedForDrivesTheLineLowFirstThenTheFrameIsSentAgainWhole) {
  const std::vector<board::TimedFrame> frames = framesOf(planOf({"remote:12345", "raw:500,700,900"}));
  const std::size_t edges = edgesOf(frames[0]);
  struct Case {
    std::size_t at;  // the write the signal comes after (from 1)
    bool asked;      // a stop asked for (SIGTSTP), else a SIGCONT after a SIGSTOP
  };
  for (const Case c : {Case{5, true}, Case{6, true}, Case{5, false}, Case{edges + 3, true}, Case{edges + 4, false}}) {
    SCOPED_TRACE(std::to_string(c.at) + (c.asked ? " asked" : " continued"));
    board::VirtualClock clock;
    TimedLine line(clock);
    volatile std::sig_atomic_t suspend = 0, continued = 0;
    stoppedLine = &line;
    levelWhenStopped = -1;
    line.actAt = c.at;
    line.act = [&] {
      if (c.asked) {
        suspend = SIGTSTP;
      } else {
        // Stopped by SIGSTOP for 50 ms (time that jumps past any margin),
        // then SIGCONT.
        clock.sleepFor(50000);
        continued = continued + 1;
      }
    };
    board::FrameSendOptions o;
    o.suspendFlag = &suspend;
    o.suspend = [](int) { levelWhenStopped = stoppedLine->set.back().first; };
    o.continued = &continued;
    board::FramesReport report;
    ASSERT_TRUE(sendList(line, clock, frames, report, board::kMaxResends, nullptr, o));
    if (c.asked) {
      EXPECT_EQ(levelWhenStopped, 0);
    }
    EXPECT_EQ(suspend, 0);
    EXPECT_EQ(line.set.back().first, 0);
    if (c.at < edges) {
      // The remote's frame: sent again whole after the gap; a stop asked
      // for is not counted late. The SIGSTOP here ends inside a write: its
      // edge went out 50 ms late, a cut for lateness.
      EXPECT_EQ(report.stoppedResends, c.asked ? 1u : 0u);
      EXPECT_EQ(report.resends, c.asked ? 0u : 1u);
      EXPECT_EQ(decodeLows(*protocols::findProtocol("remote"), line.lows()).size(), 1u);
    } else {
      // The raw: frame goes on at its next edge after the gap.
      EXPECT_EQ(report.stoppedResends, 0u);
    }
    // No span shorter than the frames' own but the HIGH the stop ended,
    // then the gap.
    std::size_t short_ = 0;
    bool gap = false;
    for (std::size_t i = 0; i + 1 < line.set.size(); ++i) {
      const std::uint64_t ns = line.set[i + 1].second - line.set[i].second;
      if (ns < 300000u) {
        ++short_;
        EXPECT_EQ(line.set[i].first, 1) << i;
        EXPECT_GE(line.set[i + 2].second - line.set[i + 1].second, board::kDefaultCutGapNanos) << i;
      }
      gap = gap || (line.set[i].first == 0 && ns >= board::kDefaultCutGapNanos);
    }
    EXPECT_LE(short_, 1u);
    EXPECT_TRUE(gap);
  }
}

TEST(SendSpin, TheBusyWaitTakesAtMostItsBudgetOfEachWindow) {
  // Spans of 100 us, shorter than the spin of 200: without the budget the
  // sender would spin from edge to edge.
  board::TimedFrame frame;
  for (int i = 0; i < 20000; ++i) frame.spans.push_back({(i + 1) % 2, 100});
  for (const bool budget : {true, false}) {
    SCOPED_TRACE(budget);
    LateClock clock;
    TimedLine line(clock);
    board::FrameSendOptions o;
    o.send.spinNanos = 200000;
    if (!budget) o.spinBudgetNanos = o.spinWindowNanos;
    board::FramesReport report;
    ASSERT_TRUE(sendList(line, clock, {frame}, report, 0, nullptr, o));
    const double share = static_cast<double>(clock.spunNanos) / static_cast<double>(clock.nowNanos());
    if (budget) {
      EXPECT_LE(share, 0.81);
    } else {
      EXPECT_GT(share, 0.95);
    }
    EXPECT_EQ(line.set.size(), 20000u);
  }
}

}  // namespace

namespace {

TEST(SendSaid, WhatNoWindowGuardsIsSaidWhenLatePastTheNarrowestMarginWithStatusOne) {
  char path[] = "/tmp/send-said-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string recording = std::string(path) + ".ook";
  close(fd);
  std::remove(path);
  {
    std::FILE* f = std::fopen(recording.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(";pulse data\n;version 1\n;timescale 1us\n;ook 3 pulses\n400 400\n400 400\n400 10000\n;end\n", f);
    std::fclose(f);
  }
  struct Case {
    std::string item;
    std::uint64_t late;  // ns, at the 3rd edge
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"raw:500,700", 20000, 0, ""},
      {"raw:500,700", 40000, 1,
       "pulsesend: raw:500,700: an edge came up to 40.0 us late, more than the 28.8 us the narrowest windows of a "
       "protocol allow: a receiver may read it otherwise\n"},
      {recording, 40000, 1,
       "pulsesend: " + recording +
           ": its edges came up to 40.0 us late, more than the 28.8 us the narrowest windows of a protocol allow: a "
           "receiver may read it otherwise\n"},
      {"high:1000", 5000000, 0, ""},
      // A frame of a protocol: within its margin, nothing said.
      {"ev1527:1", 40000, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item + " " + std::to_string(c.late));
    pulsesend::Options o;
    o.items = {c.item};
    o.repeat = 1;
    o.repeatGiven = true;
    pulsesend::SendPlan plan;
    std::string error;
    ASSERT_TRUE(pulsesend::planSend(o, 1, plan, error)) << error;
    LateClock clock;
    clock.lateSpins = {2};
    clock.lateNanos = c.late;
    TimedLine line(clock);
    bool stopped = true;
    testing::internal::CaptureStderr();
    const int status = pulsesend::runSend("pulsesend", line, clock, false, plan, o, stopped);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(line.set.back().first, 0);
  }
  std::remove(recording.c_str());
}

}  // namespace

namespace {

// A line whose write at `slowAt` (from 1) takes `slowNanos` of its clock
// before the level is out, as a sender taken from its CPU between its
// clock read and its write is.
struct SlowLine : TimedLine {
  SlowLine(LateClock& c) : TimedLine(c), late(c) {}
  LateClock& late;
  std::size_t slowAt = 0;
  std::uint64_t slowNanos = 0;
  bool setLevel(int level, std::string& error) override {
    if (set.size() + 1 == slowAt) late.sleepFor(slowNanos / 1000);
    return TimedLine::setLevel(level, error);
  }
};

TEST(SendCut, AnEdgeThatGoesOutLateAfterTheClockWasReadCutsTheFrameRightAfterIt) {
  const std::vector<board::TimedFrame> frames = framesOf(planOf({"remote:12345"}));
  board::VirtualClock onTime;
  TimedLine clean(onTime);
  board::FramesReport cleanReport;
  ASSERT_TRUE(sendList(clean, onTime, frames, cleanReport));
  for (const std::size_t at : {5u, 6u}) {  // a HIGH, a LOW
    SCOPED_TRACE(at);
    LateClock clock;
    SlowLine line(clock);
    line.slowAt = at;
    line.slowNanos = 900000;
    board::FramesReport report;
    ASSERT_TRUE(sendList(line, clock, frames, report));
    EXPECT_EQ(report.resends, 1u);
    ASSERT_EQ(report.late.size(), 1u);
    EXPECT_EQ(report.late[0].lateNanos, 900000u);
    // The late edge, LOW at once after it where it was a HIGH, the gap,
    // then the frame whole.
    const std::size_t before = at + (at % 2 == 1 ? 1 : 0);
    ASSERT_EQ(line.set.size(), before + clean.set.size());
    EXPECT_EQ(line.set[before - 1].first, 0);
    EXPECT_EQ(line.set[before].second - line.set[before - 1].second, board::kDefaultCutGapNanos);
    EXPECT_EQ(decodeLows(*protocols::findProtocol("remote"), line.lows()).size(), 1u);
  }
}

}  // namespace
