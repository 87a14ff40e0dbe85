// The probe frame decoder as a table of pulse streams.
#include "protocols/probe.h"

#include <gtest/gtest.h>

#include <vector>


namespace {

using pulse::FrameState;
using protocols::decodeProbePulses;

constexpr unsigned S = 1000, L = 2500, K = 2725;  // short, long, lock

// A lock pulse, then the given data pulses.
std::vector<unsigned> frame(std::vector<unsigned> data, unsigned lock = K) {
  data.insert(data.begin(), lock);
  return data;
}

struct Decoded {
  FrameState state;
  int temperature, positive, probe_code;
};

Decoded decode(const std::vector<unsigned>& pulses) {
  const auto out = decodeProbePulses(pulses.data(), pulses.size());
  return {out.state, out.reading.temperature, out.reading.positive, out.reading.probe_code};
}

TEST(ProbeDecoder, DecodesTheFieldsOfGoodFrames) {
  struct Case {
    const char* name;
    std::vector<unsigned> pulses;
    int temperature, positive, probe_code;
  };
  const Case cases[] = {
      {"worked example",
       frame({S, L, S, L, L, S, S, L, L, S, S, L, L, S, L, S, S, L, L, S, S, L, L, S}), 21, 1, 5},
      {"all zeros", frame({S, L, S, L, S, L, S, L, S, L, S, L, S, L, S, L, S, L, S, L, S, L, S, L}),
       0, 0, 0},
      {"largest values",
       frame({L, S, L, S, L, S, L, S, L, S, L, S, L, S, S, L, L, S, L, S, L, S, L, S}), 127, 0, 15},
      {"noise and timeouts before the lock are skipped",
       [] {
         auto p = frame({S, L, S, L, L, S, S, L, L, S, S, L, L, S, L, S, S, L, L, S, S, L, L, S});
         p.insert(p.begin(), {2549, 2901, 1000, 3000, 0, 120});
         return p;
       }(),
       21, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.pulses);
    EXPECT_EQ(d.state, FrameState::Complete);
    EXPECT_EQ(d.temperature, c.temperature);
    EXPECT_EQ(d.positive, c.positive);
    EXPECT_EQ(d.probe_code, c.probe_code);
  }
}

TEST(ProbeDecoder, LockWindowEdges) {
  const std::vector<unsigned> zeros = protocols::probeFrame(0, 0, 0);
  struct Case {
    unsigned lock;
    FrameState state;
  };
  // Outside the window the lock is skipped, and no data pulse of a frame
  // of zeros (1000, 2500) can open one: the search goes on.
  for (const Case c : {Case{2549, FrameState::SeekingLock}, Case{2550, FrameState::Complete},
                       Case{2900, FrameState::Complete}, Case{2901, FrameState::SeekingLock}}) {
    SCOPED_TRACE(c.lock);
    std::vector<unsigned> p = zeros;
    p[0] = c.lock;
    EXPECT_EQ(decode(p).state, c.state);
  }
}

TEST(ProbeDecoder, DataWindowEdgesOnBothSides) {
  // The first data pulse takes the length under test; its partner is the
  // other class, so a length that fits gives temperature 0 (short first)
  // or 64 (long first).
  struct Case {
    unsigned length;
    FrameState state;
    int temperature;
  };
  const Case cases[] = {
      {0, FrameState::BadPulse, 0},       {500, FrameState::BadPulse, 0},
      {501, FrameState::Complete, 0},     {1499, FrameState::Complete, 0},
      {1500, FrameState::BadPulse, 0},    {2000, FrameState::BadPulse, 0},
      {2001, FrameState::Complete, 64},   {2999, FrameState::Complete, 64},
      {3000, FrameState::BadPulse, 0},
      // The lock window inside a frame is long data, not a new frame.
      {2550, FrameState::Complete, 64},   {2725, FrameState::Complete, 64},
      {2900, FrameState::Complete, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const bool isLong = c.length >= 2001 && c.length <= 2999;
    std::vector<unsigned> p = protocols::probeFrame(isLong ? 64 : 0, 0, 0);
    p[1] = c.length;
    const auto out = decodeProbePulses(p.data(), p.size());
    EXPECT_EQ(out.state, c.state);
    if (c.state == FrameState::BadPulse) {
      EXPECT_EQ(out.badPulse, c.length);  // what "FAIL? = " prints
      EXPECT_EQ(out.consumed, 2u);        // the attempt stops at once
    } else {
      EXPECT_EQ(out.reading.temperature, c.temperature);
    }
  }
}

TEST(ProbeDecoder, SameClassPairFailsWithoutReadingFurther) {
  // L L as the fourth pair.
  const auto p = frame({S, L, S, L, S, L, L, L, S, L, S, L, S, L, S, L, S, L, S, L, S, L, S, L});
  const auto out = decodeProbePulses(p.data(), p.size());
  EXPECT_EQ(out.state, FrameState::PairMismatch);
  EXPECT_EQ(out.consumed, 1u + 8u);
}

TEST(ProbeDecoder, StreamCutAnywhereLeavesTheAttemptUnfinished) {
  const std::vector<unsigned> p = protocols::probeFrame(21, 1, 5);
  for (std::size_t n = 0; n < p.size(); ++n) {
    SCOPED_TRACE(n);
    const auto out = decodeProbePulses(p.data(), n);
    EXPECT_EQ(out.state, n == 0 ? FrameState::SeekingLock : FrameState::Reading);
    EXPECT_EQ(out.consumed, n);
  }
}

TEST(ProbeDecoder, DecodesEveryValueTheGeneratorCanSend) {
  for (unsigned t = 0; t <= 127; ++t)
    for (unsigned pos = 0; pos <= 1; ++pos)
      for (unsigned code = 0; code <= 15; ++code) {
        const auto p = protocols::probeFrame(t, pos, code);
        const Decoded d = decode(p);
        ASSERT_EQ(d.state, FrameState::Complete);
        ASSERT_EQ(d.temperature, int(t));
        ASSERT_EQ(d.positive, int(pos));
        ASSERT_EQ(d.probe_code, int(code));
      }
}

}  // namespace
