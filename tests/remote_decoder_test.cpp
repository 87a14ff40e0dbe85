// The remote frame decoder as a table of pulse streams.
#include "protocols/remote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace {

using protocols::decodeRemotePulses;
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
    std::vector<unsigned> p = protocols::remoteFrame(12345, 0);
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
      // The lock window inside a frame is no class: it fails the frame
      // rather than starting a new one.
      {2700, FrameState::BadPulse, 0},       {2750, FrameState::BadPulse, 0},
      {2800, FrameState::BadPulse, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const bool isLong = c.length >= 1281 && c.length <= 1479;
    std::vector<unsigned> p = protocols::remoteFrame(isLong ? 1u << 25 : 0, 0);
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
    const auto ones = protocols::remoteFrame(kAllOnes, trailing);
    const auto zeros = protocols::remoteFrame(0, trailing);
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
    std::vector<unsigned> p = protocols::remoteFrame(kAllOnes, 63);
    p[1 + 2 * pair + 1] = p[1 + 2 * pair];  // second pulse takes the first's class
    const auto out = decodeRemotePulses(p.data(), p.size());
    EXPECT_EQ(out.state, FrameState::PairMismatch);
    EXPECT_EQ(out.consumed, 1u + 2u * pair + 2u);
  }
}

// Frames written out bit by bit, 26 code bits then 6 trailing ones, with
// the codes they carry worked out by hand: the split of the 32 bits is the
// protocol's, not the decoder's constants read back.
std::vector<unsigned> literalFrame(const std::string& bits) {
  std::vector<unsigned> p{2750};
  for (char b : bits) {
    if (b == ' ') continue;
    p.push_back(b == '1' ? 1380 : 300);
    p.push_back(b == '1' ? 300 : 1380);
  }
  return p;
}

TEST(RemoteDecoder, DecodesLiteralFramesToTheCodesTheyCarry) {
  struct Case {
    std::string bits;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"11111111111111111111111111 111111", 67108863},  // every pair long-short: 2^26 - 1
      {"11111111111111111111111111 000000", 67108863},
      {"00000000000000000000000000 111111", 0},
      {"00000000000000000000000001 000000", 1},
      {"10000000000000000000000000 000001", 33554432},
      {"00101111000110000101001110 101010", 12345678},
      {"10110011100011110000111110 010101", 47070270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const auto p = literalFrame(c.bits);
    ASSERT_EQ(p.size(), 65u);
    const auto out = decodeRemotePulses(p.data(), p.size());
    EXPECT_EQ(out.state, FrameState::Complete);
    EXPECT_EQ(out.remote_code, c.code);
  }
}

TEST(RemoteDecoder, DecodesCodesTheGeneratorSends) {
  for (std::uint32_t code : {0u, 1u, 2u, 0x155555u, 0x2aaaaaau, 12345678u, kAllOnes - 1, kAllOnes}) {
    SCOPED_TRACE(code);
    const auto p = protocols::remoteFrame(code, 0x15);
    const auto out = decodeRemotePulses(p.data(), p.size());
    EXPECT_EQ(out.state, FrameState::Complete);
    EXPECT_EQ(out.remote_code, code);
    EXPECT_EQ(out.consumed, 65u);
  }
}

}  // namespace
