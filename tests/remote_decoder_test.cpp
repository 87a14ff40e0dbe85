// The remote frame decoder as a table of pulse streams.
#include "codecatch/remote_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/frame_pulses.h"

namespace {

using codecatch::decodeRemotePulses;
using pulse::FrameState;

constexpr std::uint32_t kAllOnes = (1u << 26) - 1;

TEST(RemoteDecoder, LockWindowEdges) {
  struct Case {
    unsigned lock;
    FrameState state;
  };
  for (const Case c : {Case{2699, FrameState::SeekingLock}, Case{2700, FrameState::Complete},
                       Case{2800, FrameState::Complete}, Case{2801, FrameState::SeekingLock}}) {
    SCOPED_TRACE(c.lock);
    std::vector<unsigned> p = pulsegen::remoteFrame(12345, 0);
    p[0] = c.lock;
    const auto out = decodeRemotePulses(p.data(), p.size());
    EXPECT_EQ(out.state, c.state);
    if (c.state == FrameState::Complete) {
      EXPECT_EQ(out.remote_code, 12345u);
    }
  }
}

TEST(RemoteDecoder, DataWindowEdges) {
  // The first data pulse takes the length under test, its partner the other
  // class: a short first gives code 0, a long first the top bit.
  struct Case {
    unsigned length;
    FrameState state;
    std::uint32_t code;
  };
  const Case cases[] = {
      {0, FrameState::BadPulse, 0},          {180, FrameState::BadPulse, 0},
      {181, FrameState::Complete, 0},        {419, FrameState::Complete, 0},
      {420, FrameState::BadPulse, 0},        {1280, FrameState::BadPulse, 0},
      {1281, FrameState::Complete, 1u << 25}, {1479, FrameState::Complete, 1u << 25},
      {1480, FrameState::BadPulse, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const bool isLong = c.length >= 1281 && c.length <= 1479;
    std::vector<unsigned> p = pulsegen::remoteFrame(isLong ? 1u << 25 : 0, 0);
    p[1] = c.length;
    const auto out = decodeRemotePulses(p.data(), p.size());
    EXPECT_EQ(out.state, c.state);
    if (c.state == FrameState::Complete) {
      EXPECT_EQ(out.remote_code, c.code);
    }
    if (c.state == FrameState::BadPulse) {
      EXPECT_EQ(out.consumed, 2u);
    }
  }
}

TEST(RemoteDecoder, TrailingSixBitsAreCheckedThenDropped) {
  for (unsigned trailing : {0u, 0x2au, 63u}) {
    SCOPED_TRACE(trailing);
    const auto ones = pulsegen::remoteFrame(kAllOnes, trailing);
    const auto zeros = pulsegen::remoteFrame(0, trailing);
    EXPECT_EQ(decodeRemotePulses(ones.data(), ones.size()).remote_code, kAllOnes);
    const auto z = decodeRemotePulses(zeros.data(), zeros.size());
    EXPECT_EQ(z.state, FrameState::Complete);
    EXPECT_EQ(z.remote_code, 0u);
  }
}

TEST(RemoteDecoder, PairMismatchAnywhereFailsTheFrame) {
  // Pair 0, pair 25 (last code bit) and every trailing pair, 26..31.
  for (int pair : {0, 25, 26, 28, 31}) {
    SCOPED_TRACE(pair);
    std::vector<unsigned> p = pulsegen::remoteFrame(kAllOnes, 63);
    p[1 + 2 * pair + 1] = p[1 + 2 * pair];  // second pulse takes the first's class
    const auto out = decodeRemotePulses(p.data(), p.size());
    EXPECT_EQ(out.state, FrameState::PairMismatch);
    EXPECT_EQ(out.consumed, 1u + 2u * pair + 2u);
  }
}

TEST(RemoteDecoder, DecodesCodesTheGeneratorSends) {
  for (std::uint32_t code : {0u, 1u, 2u, 0x155555u, 0x2aaaaaau, 12345678u, kAllOnes - 1, kAllOnes}) {
    SCOPED_TRACE(code);
    const auto p = pulsegen::remoteFrame(code, 0x15);
    const auto out = decodeRemotePulses(p.data(), p.size());
    EXPECT_EQ(out.state, FrameState::Complete);
    EXPECT_EQ(out.remote_code, code);
    EXPECT_EQ(out.consumed, 65u);
  }
}

}  // namespace
