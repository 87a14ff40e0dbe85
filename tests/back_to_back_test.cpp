// Frames sent back to back, by transmitters whose clock runs off, through
// the decoders pulsecap's decoding and analysis use (the receivers' own
// FrameDecoder, timed as a polled replay times them): the table of clock
// scales 0.50 to 2.00, gaps, repeats, jitter, each protocol alone and all of
// them in a row. Two promises are checked on every case:
//   - at the protocols' own windows (PULSE_SCALE unset), no reading that
//     was not sent, whatever the clock;
//   - at the right scale (the windows scaled by the clock's factor), every
//     frame that its windows take is heard: each frame that decodes on its
//     own, after silence, still decodes in the stream. The one frame a
//     stream may lose is the first of a run that another transmitter's
//     frame runs straight into (gap 0 or a gap its windows take as data):
//     there the windows cannot tell where the frame starts.
// The whole grid runs, split into one CTest test for each gap and jitter.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "protocols/decoded_frame.h"
#include "protocols/protocol_list.h"
#include "protocols/waveform.h"
#include "pulse/pulse_scale.h"
#include "pulse/span.h"
#include "pulsecap/frame_analysis.h"
#include "pulsecap/replayed_pulses.h"
#include "recording/span_sink.h"

namespace {

using protocols::Protocol;

// The line a waveform drives, as its LOWs' falls and rises in us.
class Edges : public recording::SpanSink {
 public:
  void high(std::uint64_t us) override { now_ += us; }
  void low(std::uint64_t us) override {
    if (us == 0) return;
    if (!rises_.empty() && rises_.back() == now_) {
      rises_.back() += us;  // LOWs in a row are one
    } else {
      falls_.push_back(now_);
      rises_.push_back(now_ + us);
    }
    now_ += us;
  }
  void endPacket() override {}
  bool failed() const override { return false; }

  // The spans a polled replay's pulse timer returns over the line.
  std::vector<pulse::Span> timed(std::uint64_t quietAfter) const {
    pulsecap::PolledReplayTimer timer;
    std::vector<pulse::Span> out;
    for (std::size_t i = 0; i < falls_.size(); ++i) timer.low(falls_[i], rises_[i], out);
    timer.end(now_ + quietAfter, out);
    return out;
  }
  std::uint64_t now() const { return now_; }

 private:
  std::uint64_t now_ = 0;
  std::vector<std::uint64_t> falls_, rises_;
};

// One transmitter's part of a stream: its frames, one value a repeat.
struct Part {
  const Protocol* protocol;
  std::vector<std::uint64_t> values;  // each sent once
};

// A valid frame's bits for `p` (its validity rules kept).
std::uint64_t validBits(const Protocol& p, std::mt19937_64& random) {
  for (;;) {
    std::uint64_t bits = random();
    if (p.format.bits < 64) bits &= (std::uint64_t{1} << p.format.bits) - 1;
    if (protocols::refusal(p, bits).empty()) return bits;
  }
}

// The frames of each part sent as pulsegen sends them: a protocol whose
// transmitters repeat back to back sends its repeats as one packet (one
// value), the others each repeat as a frame with its gap.
std::vector<Part> sentParts(const std::vector<const Protocol*>& list, unsigned repeats, std::mt19937_64& random) {
  std::vector<Part> parts;
  for (const Protocol* p : list) {
    Part part{p, {}};
    const std::uint64_t bits = validBits(*p, random);
    part.values.assign(repeats, bits);
    parts.push_back(part);
  }
  return parts;
}

void drive(protocols::Waveform& w, const Part& part) {
  const Protocol& p = *part.protocol;
  const unsigned times = static_cast<unsigned>(part.values.size());
  if (p.repeats > 1)
    w.frame(protocols::repeatedSpans(p, part.values[0], times), 1);
  else
    w.frame(protocols::nominalSpans(p, part.values[0]), times);
}

// The bits of every frame `format` decodes over `spans`, through the
// analysis's attempt tracker.
std::vector<std::uint64_t> decoded(const pulse::SignalFormat& format, const Protocol& p,
                                   const std::vector<pulse::Span>& spans) {
  pulsecap::AttemptTracker tracker(format, p);
  std::vector<std::uint64_t> out;
  pulsecap::Attempt a;
  for (const pulse::Span& s : spans)
    if (tracker.feed(pulsecap::Pulse{s.micros, s.end, s.level}, a) && a.decoded) out.push_back(a.bits);
  if (tracker.finish(a) && a.decoded) out.push_back(a.bits);
  return out;
}

struct Case {
  double scale;
  std::uint32_t gap;
  unsigned repeats;
  double jitter;
  std::vector<const Protocol*> list;
  std::uint64_t seed;

  std::string text() const {
    std::string names;
    for (const Protocol* p : list) names += std::string(names.empty() ? "" : "+") + p->name;
    return names + " clock " + std::to_string(scale) + " gap " + std::to_string(gap) + " repeats " +
           std::to_string(repeats) + " jitter " + std::to_string(jitter) + " seed " + std::to_string(seed);
  }
};

protocols::WaveformOptions options(const Case& c, std::uint64_t seed) {
  protocols::WaveformOptions o;
  o.gap = c.gap;
  o.jitter = c.jitter;
  o.clockScale = c.scale;
  o.seed = seed;
  return o;
}

// The stream of a case, timed: a second of HIGH first (listening starts in
// silence), then the parts one after another.
std::vector<pulse::Span> streamOf(const Case& c, const std::vector<Part>& parts) {
  Edges line;
  protocols::Waveform w(options(c, c.seed), line);
  w.high(1000000);
  for (const Part& part : parts) drive(w, part);
  w.finish();
  return line.timed(1000000);
}

// What `part`'s frames give on their own, silence on either side, with the
// jitter each of its spans has in the stream: the waveform's random draws
// are replayed up to the part by driving the parts before it into a sink
// that keeps nothing.
std::vector<pulse::Span> partAlone(const Case& c, const std::vector<Part>& parts, std::size_t k) {
  struct Nothing : recording::SpanSink {
    void high(std::uint64_t) override {}
    void low(std::uint64_t) override {}
    void endPacket() override {}
    bool failed() const override { return false; }
  };
  // One waveform writes first into nothing, then into the line: its random
  // state runs on from the parts before.
  struct Switch : recording::SpanSink {
    recording::SpanSink* to;
    void high(std::uint64_t us) override { to->high(us); }
    void low(std::uint64_t us) override { to->low(us); }
    void endPacket() override {}
    bool failed() const override { return false; }
  };
  Nothing nothing;
  Edges line;
  Switch sw;
  sw.to = &nothing;
  protocols::Waveform w(options(c, c.seed), sw);
  w.high(1000000);
  for (std::size_t i = 0; i < k; ++i) drive(w, parts[i]);
  sw.to = &line;
  line.high(1000000);
  drive(w, parts[k]);
  return line.timed(1000000);
}

// Whether a frame of `p` can run into the next transmitter's frame: no gap,
// or a gap that the next protocol's windows take as data.
bool runsInto(const Case& c, const Protocol& next) {
  if (c.gap == 0) return true;
  const pulse::SignalFormat f = pulse::scaledFormat(next.format, c.scale);
  for (const pulse::Band& b : pulse::bands(f))
    if (b.window.contains(c.gap)) return true;
  return false;
}

std::map<std::uint64_t, unsigned> counted(const std::vector<std::uint64_t>& values) {
  std::map<std::uint64_t, unsigned> m;
  for (std::uint64_t v : values) ++m[v];
  return m;
}

// Whether a protocol that codes as `p` does (its modulation, its bit count)
// sent `bits`: rc-switch's protocol 4 at a clock 8 % fast is EV1527 at its
// own scale bit for bit, the 10 ms gap before it EV1527's sync, and no
// window tells which of the two sent it.
bool sentAlike(const std::map<const Protocol*, std::map<std::uint64_t, unsigned>>& sent, const Protocol& p,
               std::uint64_t bits) {
  for (const auto& [q, values] : sent)
    if (q->format.modulation == p.format.modulation && q->format.bits == p.format.bits && values.count(bits)) return true;
  return false;
}

// Checks one case; false after a failure (said).
bool check(const Case& c) {
  std::mt19937_64 random(c.seed);
  const std::vector<Part> parts = sentParts(c.list, c.repeats, random);
  const std::vector<pulse::Span> stream = streamOf(c, parts);
  std::map<const Protocol*, std::map<std::uint64_t, unsigned>> sent;
  for (const Part& part : parts)
    for (std::uint64_t v : part.values) ++sent[part.protocol][v];

  // Never a reading that was not sent, at the protocols' own windows and
  // at the right scale, by any protocol of the list.
  for (double scale : {1.0, c.scale}) {
    for (const Protocol& p : protocols::protocols()) {
      const pulse::SignalFormat f = pulse::scaledFormat(p.format, scale);
      for (std::uint64_t v : decoded(f, p, stream)) {
        if (sent[&p].count(v) == 0 && !sentAlike(sent, p, v)) {
          ADD_FAILURE() << c.text() << ": at scale " << scale << " " << p.name << " reads "
                        << protocols::shortText(protocols::decodeFrame(p, v)) << ", never sent";
          return false;
        }
      }
    }
  }

  // At the right scale every frame heard alone is heard in the stream.
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Protocol& p = *parts[k].protocol;
    const pulse::SignalFormat f = pulse::scaledFormat(p.format, c.scale);
    std::map<std::uint64_t, unsigned> alone = counted(decoded(f, p, partAlone(c, parts, k)));
    // After another transmitter's frame with no gap between, the first
    // repeat may be refused.
    if (k > 0 && runsInto(c, p) && !alone.empty()) {
      auto first = alone.begin();
      if (--first->second == 0) alone.erase(first);
    }
    const std::map<std::uint64_t, unsigned> heard = counted(decoded(f, p, stream));
    for (const auto& [v, n] : alone) {
      const auto h = heard.find(v);
      const unsigned got = h == heard.end() ? 0 : h->second;
      // Two parts of one protocol do not occur in a case: the stream's
      // count is this part's.
      if (got < n) {
        ADD_FAILURE() << c.text() << ": " << p.name << " "
                      << protocols::shortText(protocols::decodeFrame(p, v)) << " heard " << got << " times of "
                      << n << " alone";
        return false;
      }
    }
  }
  return true;
}

// One gap and one jitter: every clock scale from 0.50 to 2.00 by hundredths,
// 1, 3 and 10 repeats, each protocol alone and all of them in a row.
class BackToBack : public ::testing::TestWithParam<std::tuple<std::uint32_t, double>> {};

TEST_P(BackToBack, NoReadingNotSentAndEveryFrameStillHeard) {
  const auto [gap, jitter] = GetParam();
  const std::vector<Protocol>& all = protocols::protocols();
  std::vector<std::vector<const Protocol*>> lists;
  for (const Protocol& p : all) lists.push_back({&p});
  std::vector<const Protocol*> mixed;
  for (const Protocol& p : all) mixed.push_back(&p);
  lists.push_back(mixed);
  unsigned failures = 0, cases = 0;
  for (unsigned repeats : {1u, 3u, 10u}) {
    for (const auto& list : lists) {
      for (unsigned h = 50; h <= 200; ++h) {
        const Case c{h / 100.0, gap, repeats, jitter, list, 1000003ull * h + gap + repeats * 7 + list.size()};
        ++cases;
        if (!check(c) && ++failures >= 10) return;
      }
    }
  }
  EXPECT_EQ(cases, 3u * lists.size() * 151u);
}

INSTANTIATE_TEST_SUITE_P(GapsAndJitter, BackToBack,
                         ::testing::Combine(::testing::Values(0u, 1000u, 10000u, 1000000u),
                                            ::testing::Values(0.0, 30.0, 60.0)),
                         [](const ::testing::TestParamInfo<std::tuple<std::uint32_t, double>>& info) {
                           return "Gap" + std::to_string(std::get<0>(info.param)) + "usJitter" +
                                  std::to_string(static_cast<int>(std::get<1>(info.param))) + "us";
                         });

}  // namespace
