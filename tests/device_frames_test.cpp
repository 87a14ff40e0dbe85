// thermowatch's decoding of the other devices: a frame counts once two
// identical frames came back to back, once a burst.
#include "thermowatch/device_frames.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <string>
#include <vector>

#include "protocols/protocol_list.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEVICE_FRAMES_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(DEVICE_FRAMES_TEST_ASAN)
// The sanitizer's own count of what is allocated (its allocator_interface.h).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using thermowatch::DeviceFrames;

const protocols::Protocol& nexus() { return *protocols::findProtocol("nexus"); }
const protocols::Protocol& ev1527() { return *protocols::findProtocol("ev1527"); }

// id 171, battery 1, channel 3 (2 in the bits), -5.3 C (4096 - 53), humidity `humidity`.
std::uint64_t nexusBits(std::uint64_t humidity = 64, std::uint64_t temperature = 4043) {
  return protocols::packFields(nexus().layout, {171, 1, 0, 2, temperature, 15, humidity});
}

class Heard {
 public:
  Heard() : frames([this](const protocols::DecodedFrame& f) { heard.push_back(f); }) {}
  void send(const protocols::Protocol& p, std::uint64_t bits, unsigned times = 1) {
    for (unsigned i = 0; i < times; ++i)
      for (unsigned low : protocols::nominalFrame(p, bits)) frames.feedLow(low);
    frames.feedLow(kGap);  // the gap after the last frame, which ends it
  }
  // A gap no window takes, as pulsegen leaves after a transmission.
  static constexpr unsigned kGap = 20000;
  void lows(const std::vector<unsigned>& lengths) {
    for (unsigned l : lengths) frames.feedLow(l);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : heard) out.push_back(std::string(f.protocol->name) + " " + protocols::jsonMembers(f, true));
    return out;
  }
  std::vector<protocols::DecodedFrame> heard;
  DeviceFrames frames;
};

TEST(DeviceFrames, TheProbeAndTheRemoteAreNotAmongTheDevices) {
  std::vector<std::string> names;
  for (const protocols::Protocol* p : thermowatch::deviceProtocols()) names.push_back(p->name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "probe"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "remote"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "nexus"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ev1527"), 1);
  EXPECT_TRUE(thermowatch::isSensor(nexus()));
  EXPECT_FALSE(thermowatch::isSensor(ev1527()));
}

TEST(DeviceFrames, OneFrameAloneDoesNotCount) {
  Heard h;
  h.send(nexus(), nexusBits());
  h.lows({0});
  h.send(ev1527(), 0x5a5a5);
  h.lows({0});
  EXPECT_TRUE(h.heard.empty());
}

TEST(DeviceFrames, TwoIdenticalFramesBackToBackCountOnceForTheWholeBurst) {
  Heard h;
  h.send(nexus(), nexusBits(), 12);
  EXPECT_EQ(h.names(), (std::vector<std::string>{
                           "nexus \"id\":171,\"battery_ok\":1,\"channel\":3,\"temperature\":-5.3,\"humidity\":64"}));
  h.lows({0});  // the next transmission, a minute later
  h.send(nexus(), nexusBits(), 2);
  EXPECT_EQ(h.heard.size(), 2u);
}

TEST(DeviceFrames, DifferentFramesInARowDoNotCountUntilOneIsRepeated) {
  Heard h;
  h.send(nexus(), nexusBits(64));
  h.send(nexus(), nexusBits(65));
  h.send(nexus(), nexusBits(64));
  EXPECT_TRUE(h.heard.empty());
  h.send(nexus(), nexusBits(64));
  ASSERT_EQ(h.heard.size(), 1u);
  EXPECT_EQ(h.heard[0].find("humidity")->raw, 64u);
}

TEST(DeviceFrames, APauseOfTwoPulsesBetweenRepeatsIsBackToBackAndMoreIsNot) {
  {
    Heard h;
    h.send(nexus(), nexusBits());
    h.lows({10000, 150});
    h.send(nexus(), nexusBits());
    EXPECT_EQ(h.heard.size(), 1u);
  }
  {
    Heard h;
    h.send(nexus(), nexusBits());
    h.lows({10000, 150, 150});
    h.send(nexus(), nexusBits());
    EXPECT_TRUE(h.heard.empty());
  }
  {
    Heard h;  // a timeout between: not one transmission
    h.send(nexus(), nexusBits());
    h.lows({0});
    h.send(nexus(), nexusBits());
    EXPECT_TRUE(h.heard.empty());
  }
}

TEST(DeviceFrames, ARepeatThatBreaksOffSeparatesThePairButNotTheBurst) {
  Heard h;
  h.send(nexus(), nexusBits(), 2);
  ASSERT_EQ(h.heard.size(), 1u);
  // A repeat spoilt halfway: a pulse that fits no window, then its rest.
  std::vector<unsigned> spoilt = protocols::nominalFrame(nexus(), nexusBits());
  spoilt[18] = 3000;
  h.lows(spoilt);
  h.send(nexus(), nexusBits(), 3);
  EXPECT_EQ(h.heard.size(), 1u);  // the same burst: not again
  // A spoilt one between two frames: they are not a pair.
  Heard g;
  g.send(nexus(), nexusBits());
  g.lows(spoilt);
  g.send(nexus(), nexusBits());
  EXPECT_TRUE(g.heard.empty());
}

TEST(DeviceFrames, AFrameNoSensorSendsNeverCounts) {
  Heard h;
  h.send(nexus(), nexusBits(101), 3);                              // humidity above 100
  h.lows({0});
  h.send(nexus(), nexusBits(50, 701), 3);                          // +70.1 C
  h.lows({0});
  h.send(nexus(), nexusBits(50, 4096 - 501), 3);                   // -50.1 C
  h.lows({0});
  h.send(nexus(), protocols::packFields(nexus().layout, {171, 1, 0, 2, 200, 14, 50}), 3);  // F not 1111
  EXPECT_TRUE(h.heard.empty());
  h.lows({0});
  h.send(nexus(), nexusBits(100, 700), 2);  // the bounds themselves count
  h.lows({0});
  h.send(nexus(), nexusBits(0, 4096 - 500), 2);
  EXPECT_EQ(h.heard.size(), 2u);
  std::string why;
  EXPECT_FALSE(thermowatch::plausible(protocols::decodeFrame(nexus(), nexusBits(101)), why));
  EXPECT_EQ(why, "humidity 101 %, over 100");  // as the analysis says it
}

TEST(DeviceFrames, ARemoteCodeCountsOncePerPress) {
  Heard h;
  h.send(ev1527(), 0xa5c3e, 8);
  ASSERT_EQ(h.heard.size(), 1u);
  EXPECT_EQ(h.heard[0].bits, 0xa5c3eu);
  EXPECT_EQ(h.heard[0].find("id")->raw, 0xa5c3u);
  EXPECT_EQ(h.heard[0].find("data")->raw, 0xeu);
  h.send(ev1527(), 0xa5c31, 4);  // another key, held on: another event
  EXPECT_EQ(h.heard.size(), 2u);
  h.lows({0});
  h.send(ev1527(), 0xa5c3e, 2);  // the first key again, pressed anew
  EXPECT_EQ(h.heard.size(), 3u);
  // Keys A, B, A pressed in turn with no silence between: three presses.
  h.lows({0});
  for (std::uint64_t key : {0xa5c31u, 0xa5c32u, 0xa5c31u}) h.send(ev1527(), key, 3);
  EXPECT_EQ(h.heard.size(), 6u);
}

TEST(DeviceFrames, ASecondOfSilenceAfterAPartOfARepeatEndsThePress) {
  // A remote's repeats end in the start of another (its sync), broken off
  // by the silence after the key is let go: the next press, a second and
  // more later, is a press of its own.
  Heard h;
  const std::vector<unsigned> frame = protocols::nominalFrame(ev1527(), 0x12345);
  for (int press = 0; press < 2; ++press) {
    h.send(ev1527(), 0x12345, 3);
    h.lows({frame.front()});  // the sync of a repeat that never comes
    h.lows({0, 500000});      // 1.5 s of silence: a timeout, then the rest
  }
  EXPECT_EQ(h.heard.size(), 2u);
}

TEST(DeviceFrames, APressUnderASecondAfterTheLastOnAQuietLineIsAPressOfItsOwn) {
  // A key let go and pressed again: the line quiet between, for less than
  // the pulse timer's second. Each row: the quiet LOWs between the two
  // presses, and the presses heard.
  struct Case {
    std::vector<unsigned> quiet;
    std::size_t presses;
  };
  const Case cases[] = {
      {{300000}, 2},          // a double press 0.3 s apart
      {{150000}, 2},          // quicker still
      {{100001}, 2},          // just past the longest gap a burst holds
      {{100000}, 1},          // a gap a burst may hold: the same press
      {{0, 200000}, 2},       // over a second: a timeout, then the rest
      {{10850}, 1},           // a sync's length: the next repeat of the same press
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quiet.back());
    Heard h;
    h.send(ev1527(), 0x12345, 3);
    h.lows(c.quiet);
    h.send(ev1527(), 0x12345, 3);
    EXPECT_EQ(h.heard.size(), c.presses);
  }
}

TEST(DeviceFrames, AFrameTwoProtocolsReadAlikeIsTheFirstOnes) {
  protocols::Protocol twin = ev1527();
  twin.name = "twin";
  std::vector<protocols::DecodedFrame> heard;
  DeviceFrames frames([&](const protocols::DecodedFrame& f) { heard.push_back(f); }, {&ev1527(), &twin});
  for (int i = 0; i < 3; ++i)
    for (unsigned low : protocols::nominalFrame(ev1527(), 0x12345)) frames.feedLow(low);
  frames.feedLow(20000);  // the gap that ends the last frame
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_STREQ(heard[0].protocol->name, "ev1527");
}

TEST(DeviceFrames, ANewListeningAttemptEndsTheBurst) {
  Heard h;
  h.send(nexus(), nexusBits());
  h.frames.restart();
  h.send(nexus(), nexusBits());
  EXPECT_TRUE(h.heard.empty());
  h.send(nexus(), nexusBits());
  EXPECT_EQ(h.heard.size(), 1u);
}

// Bytes this process has allocated and not freed.
std::size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(DEVICE_FRAMES_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Two keys pressed in turn with no silence between, for ever (a neighbour's
// remotes, a stuck transmitter): each press counts, and what the burst
// keeps of them does not grow with them.
TEST(DeviceFrames, ABurstThatGoesOnHoldsNoMoreForItsPresses) {
  std::size_t presses = 0;
  DeviceFrames frames([&](const protocols::DecodedFrame&) { ++presses; });
  const std::vector<unsigned> keys[2] = {protocols::nominalFrame(ev1527(), 0xa5c31),
                                         protocols::nominalFrame(ev1527(), 0xa5c32)};
  const auto press = [&](unsigned n) {
    for (int repeat = 0; repeat < 2; ++repeat)
      for (unsigned low : keys[n % 2]) frames.feedLow(low);
    frames.feedLow(Heard::kGap);
  };
  for (unsigned n = 0; n < 100; ++n) press(n);
  const std::size_t before = allocatedBytes();
  for (unsigned n = 100; n < 20100; ++n) press(n);
  const std::size_t after = allocatedBytes();
  EXPECT_EQ(presses, 20100u);
  // 20,000 presses kept were 160 kB at the least.
  EXPECT_LT(after, before + 16 * 1024) << before << " bytes, then " << after;
}

}  // namespace
