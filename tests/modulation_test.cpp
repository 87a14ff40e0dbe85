// The modulations' decoders and encoders over timings given as data: each
// encodes a frame that it decodes back, fails the frame on the span that
// breaks its rule, and takes its windows' edges as windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/decoded_frame.h"
#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"
#include "pulse/pulse_scale.h"

namespace {

using pulse::FrameState;
using pulse::Modulation;
using pulse::Span;

// A Nexus-like sensor: a 500 us mark, gaps of 1000 (0) and 2000 (1), a
// 4000 us sync; 36 bits.
constexpr pulse::SignalFormat kDistance{Modulation::PulseDistance, 36, {3600, 4400}, {800, 1300}, {1700, 2300},
                                        {350, 650}};
// An EV1527-like remote at a 350 us period: sync 1+31, 0 is 1+3, 1 is 3+1.
constexpr pulse::SignalFormat kWidth{Modulation::PulseWidth, 24,        {9800, 11900}, {245, 455}, {945, 1155},
                                     {245, 455},               {945, 1155}};
constexpr pulse::SignalFormat kInvertedWidth{Modulation::PulseWidth, 12, {9800, 11900}, {245, 455}, {945, 1155},
                                             {245, 455},               {945, 1155},    true};

// What the line holds once a transmission is over: nothing at either level,
// as a timeout reads it. A sync-delimited frame ends at the LOW after it.
const std::vector<Span> kQuiet{{0, 0}, {1, 0}};

FrameState decodeAll(const pulse::SignalFormat& f, const std::vector<Span>& spans, std::uint64_t& bits) {
  pulse::FrameDecoder d(f);
  for (const Span& s : spans) d.feed(s.level, s.micros);
  for (const Span& s : kQuiet) d.feed(s.level, s.micros);
  bits = d.bits;
  return d.state;
}

TEST(Modulation, EachEncodesFramesItDecodesBackFromEveryStartOfTheLine) {
  struct Case {
    const char* name;
    pulse::SignalFormat format;
  };
  const Case cases[] = {{"pulse pair", protocols::protocols()[0].format},
                        {"pulse distance", kDistance},
                        {"pulse width", kWidth},
                        {"pulse width inverted", kInvertedWidth}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t all = c.format.bits >= 64 ? ~0ull : (1ull << c.format.bits) - 1;
    const std::uint64_t top = std::uint64_t{1} << (c.format.bits - 1);
    for (std::uint64_t bits : {std::uint64_t{0}, all, std::uint64_t{0xA5A5A5A5A5} & all, std::uint64_t{1}, top}) {
      // Noise before the frame is skipped until the sync.
      std::vector<Span> line{{1, 90}, {0, 130}, {1, 70}, {0, 2200}};
      for (const Span& s : pulse::encodeFrame(c.format, bits)) line.push_back(s);
      std::uint64_t got = 0;
      ASSERT_EQ(decodeAll(c.format, line, got), FrameState::Complete) << bits;
      EXPECT_EQ(got, bits);
    }
  }
}

TEST(Modulation, TheSpanThatBreaksTheRuleFailsTheFrame) {
  struct Case {
    const char* what;
    pulse::SignalFormat format;
    std::size_t index;  // of the span changed, in the encoded frame
    unsigned micros;
    FrameState state;
    int badLevel;
  };
  // Encoded distance frame: mark, sync, then mark, gap for each bit.
  // Encoded width frame: mark, sync, then HIGH, LOW for each bit.
  const Case cases[] = {
      {"distance: a mark too long", kDistance, 2, 651, FrameState::BadPulse, 1},
      {"distance: a mark at the window's edge", kDistance, 2, 650, FrameState::Complete, 1},
      {"distance: a gap between the classes", kDistance, 3, 1500, FrameState::BadPulse, 0},
      {"distance: a timeout", kDistance, 5, 0, FrameState::BadPulse, 0},
      {"distance: the sync short of its window", kDistance, 1, 3599, FrameState::SeekingLock, 0},
      {"width: a HIGH of neither width", kWidth, 2, 700, FrameState::BadPulse, 1},
      {"width: a LOW that does not complete the period", kWidth, 3, 350, FrameState::BadPulse, 0},
      {"width: a LOW at the long window's top", kWidth, 3, 1155, FrameState::Complete, 0},
      {"width inverted: the HIGH of a bit breaks it", kInvertedWidth, 3, 700, FrameState::BadPulse, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All zeros: distance gaps short, width bits short HIGH and long LOW.
    std::vector<Span> frame = pulse::encodeFrame(c.format, 0);
    ASSERT_LT(c.index, frame.size());
    frame[c.index].micros = c.micros;
    pulse::FrameDecoder d(c.format);
    for (const Span& s : frame) d.feed(s.level, s.micros);
    for (const Span& s : kQuiet) d.feed(s.level, s.micros);
    EXPECT_EQ(d.state, c.state);
    if (c.state == FrameState::BadPulse) {
      EXPECT_EQ(d.badPulse, c.micros);
      EXPECT_EQ(d.badLevel, c.badLevel);
    }
  }
}

TEST(Modulation, ASyncDelimitedFrameThatRunsOnPastItsBitsIsNoFrame) {
  // A longer code (one more bit) is not read as its first bits: the LOW
  // after the last bit must be no data LOW.
  for (const pulse::SignalFormat& f : {kDistance, kWidth, kInvertedWidth}) {
    pulse::SignalFormat longer = f;
    longer.bits = f.bits + 1;
    pulse::FrameDecoder d(f);
    for (const Span& s : pulse::encodeFrame(longer, 0x12345)) d.feed(s.level, s.micros);
    EXPECT_EQ(d.state, FrameState::BadPulse);
    EXPECT_TRUE(d.runsOn);
    // Its own length ends at the next sync, which opens the next repeat.
    pulse::FrameDecoder e(f);
    std::vector<Span> two = pulse::encodeFrame(f, 0x2345);
    const std::vector<Span> again = pulse::encodeFrame(f, 0x2345);
    two.insert(two.end(), again.begin(), again.end());
    for (const Span& s : two) {
      e.feed(s.level, s.micros);
      if (e.state == FrameState::Complete) break;
    }
    EXPECT_EQ(e.state, FrameState::Complete);
    EXPECT_TRUE(e.endOpensNext);
  }
}

TEST(Modulation, ALowPulseTimerAloneStillDecodesTheGapsOfEachModulation) {
  // The receivers' timer gives LOW pulses only: the gaps carry the bits.
  for (const pulse::SignalFormat& f : {kDistance, kWidth}) {
    const std::uint64_t bits = 0x5A5A5A & ((1ull << f.bits) - 1);
    std::vector<unsigned> lows = pulse::encodeLowPulses(f, bits);
    lows.push_back(0);  // then nothing: a timeout
    const pulse::FrameOutcome o = pulse::decodeLowPulses(f, lows.data(), lows.size());
    ASSERT_EQ(o.state, FrameState::Complete);
    EXPECT_EQ(o.bits, bits);
  }
}

TEST(Modulation, ScalingMovesEveryWindowOfEveryModulation) {
  const pulse::SignalFormat s = pulse::scaledFormat(kWidth, 1.1);
  const std::vector<pulse::Band> before = pulse::bands(kWidth), after = pulse::bands(s);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(before[i].name);
    EXPECT_EQ(after[i].window.min, pulse::scaledWindow(before[i].window, 1.1).min);
    EXPECT_EQ(after[i].window.max, pulse::scaledWindow(before[i].window, 1.1).max);
  }
  // A frame sent 10% slow decodes at the scale and not without it.
  std::vector<Span> slow = pulse::encodeFrame(kWidth, 0xABCDE);
  for (Span& x : slow) x.micros = x.micros * 11 / 10;
  std::uint64_t got = 0;
  EXPECT_NE(decodeAll(kWidth, slow, got), FrameState::Complete);
  ASSERT_EQ(decodeAll(s, slow, got), FrameState::Complete);
  EXPECT_EQ(got, 0xABCDEu);
}

TEST(Modulation, BandsNameEveryWindowAtTheLevelTheLineShowsIt) {
  const std::vector<pulse::Band> pair = pulse::bands(protocols::protocols()[0].format);
  ASSERT_EQ(pair.size(), 3u);
  EXPECT_STREQ(pair[0].name, "lock");
  EXPECT_TRUE(pair[0].sync);
  for (const pulse::Band& b : pair) EXPECT_EQ(b.level, 0) << b.name;
  // Inverted, the bit's HIGH is a LOW on the line.
  for (const pulse::Band& b : pulse::bands(kInvertedWidth))
    EXPECT_EQ(b.level, std::string(b.name).find("high") != std::string::npos ? 0 : 1) << b.name;
  EXPECT_EQ(pulse::nominalLengths(protocols::protocols()[0].format), "lock 2725, short 1000, long 2500");
}

// A frame record over a made-up layout: a tenths temperature in two's
// complement, a flag-signed value and a hidden field.
constexpr protocols::FrameField kFields[] = {
    {"id", "ID", 8, false, "id", "id", "", -1, 0, true},
    {"temperature", "T", 12, false, "temperature", "", " C", -1, 1},
    {"flag", "F", 1, false, "flag", "flag", ""},
    {"level", "L", 7, false, "level", "level", "", 2},
    {"pad", "P", 4, true, nullptr, nullptr, ""},
};

TEST(DecodedFrame, EveryOutputComesFromTheFieldsTypes) {
  protocols::FrameField fields[5];
  for (int i = 0; i < 5; ++i) fields[i] = kFields[i];
  fields[1].twosComplement = true;
  const protocols::FrameLayout layout{fields, 5};
  const protocols::Protocol made{"made", "made-up frame", nullptr, kDistance, layout};
  struct Case {
    std::uint64_t id, temperature, flag, level;
    const char* words;
    const char* brief;
    const char* json;
  };
  const Case cases[] = {
      {171, 4096 - 53, 1, 9, "id 171, temperature -5.3 C, flag 1, level 9", "id 171, -5.3 C, flag 1, level 9",
       "\"id\":171,\"temperature\":-5.3,\"flag\":1,\"level\":9"},
      {3, 215, 0, 9, "id 3, temperature 21.5 C, flag 0, level 9", "id 3, 21.5 C, flag 0, level 9",
       "\"id\":3,\"temperature\":21.5,\"flag\":0,\"level\":-9"},
      // Zero signed by a flag of 0 is 0, never "-0".
      {0, 0, 0, 0, "id 0, temperature 0.0 C, flag 0, level 0", "id 0, 0.0 C, flag 0, level 0",
       "\"id\":0,\"temperature\":0.0,\"flag\":0,\"level\":0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const std::uint64_t bits = protocols::packFields(layout, {c.id, c.temperature, c.flag, c.level, 15});
    const protocols::DecodedFrame f = protocols::decodeFrame(made, bits);
    EXPECT_EQ(protocols::valuesText(f), c.words);
    EXPECT_EQ(protocols::shortText(f), c.brief);
    EXPECT_EQ(protocols::jsonMembers(f), c.json);
    ASSERT_NE(f.identity(), nullptr);
    EXPECT_EQ(f.identity()->raw, c.id);
  }
}

TEST(DecodedFrame, TheProbesNumbersAreSignedByItsFlagAndItsCodeComesFirstForMqtt) {
  const protocols::Protocol& probe = *protocols::findProtocol("probe");
  struct Case {
    std::uint64_t temperature, positive, code;
    const char* words;
    const char* json;
  };
  const Case cases[] = {
      {21, 1, 5, "temperature 21 C, positive 1, probe code 5", "\"code\":5,\"temperature\":21,\"positive\":1"},
      {21, 0, 5, "temperature 21 C, positive 0, probe code 5", "\"code\":5,\"temperature\":-21,\"positive\":0"},
      {0, 0, 15, "temperature 0 C, positive 0, probe code 15", "\"code\":15,\"temperature\":0,\"positive\":0"},
  };
  for (const Case& c : cases) {
    const protocols::DecodedFrame f =
        protocols::decodeFrame(probe, protocols::packFields(probe.layout, {c.temperature, c.positive, c.code}));
    EXPECT_EQ(protocols::valuesText(f), c.words);
    EXPECT_EQ(protocols::jsonMembers(f, true), c.json);
  }
  // The remote's trailing bits are checked, then dropped from every output.
  const protocols::Protocol& remote = *protocols::findProtocol("remote");
  const protocols::DecodedFrame r = protocols::decodeFrame(remote, protocols::packFields(remote.layout, {7, 63}));
  EXPECT_EQ(protocols::shortText(r), "code 7");
  EXPECT_EQ(protocols::jsonMembers(r), "\"code\":7");
}

}  // namespace
