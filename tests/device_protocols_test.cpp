// The new protocols as data: rc-switch's table and its variants, the
// validity rules, and the attempts the analysis makes of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/decoded_frame.h"
#include "protocols/nexus.h"
#include "protocols/protocol_list.h"
#include "protocols/rcswitch.h"
#include "pulse/frame_decoder.h"
#include "pulse/pulse_scale.h"
#include "pulsecap/frame_analysis.h"

namespace {

using protocols::Protocol;

// Decoded frames of `format` over `spans`, restarting after each attempt.
std::vector<std::uint64_t> decodeAll(const pulse::SignalFormat& format, const std::vector<pulse::Span>& spans) {
  // Only attempts that end Complete leave a code here; one that ends any other way is dropped
  // silently. An empty result therefore means that no frame decoded, which is how the tests below
  // check that a receiver ignores a signal.
  std::vector<std::uint64_t> out;
  pulse::FrameDecoder d(format);
  std::vector<pulse::Span> line = spans;
  line.push_back({pulse::kLow, 0});  // then nothing: the LOW after the last frame ends it
  line.push_back({pulse::kHigh, 0});
  for (const pulse::Span& s : line) {
    d.feed(s.level, s.micros);
    if (d.state == pulse::FrameState::Complete) out.push_back(d.bits);
    if (!pulse::isFinished(d.state)) continue;
    // Read before d is replaced, because the new decoder knows nothing of how the last attempt
    // ended. When the ending span is also the next frame's sync, it has to be fed a second time,
    // or the following repeat would lose its start.
    const bool opensNext = d.endOpensNext;
    d = pulse::FrameDecoder(format);
    if (opensNext) d.feed(s.level, s.micros);  // the next repeat's sync
  }
  return out;
}

// Seven names but six sets of windows: ev1527 and rcswitch1 share theirs, so a test that pairs
// these protocols must expect those two to read each other's frames.
std::vector<const Protocol*> remotes() {
  std::vector<const Protocol*> all;
  for (const char* name : {"ev1527", "rcswitch1", "rcswitch2", "rcswitch3", "rcswitch4", "rcswitch5", "rcswitch6"})
    all.push_back(protocols::findProtocol(name));
  return all;
}

// Checks the centre of each window against a multiple of T. Row 1 reads: T is 350, the sync is 350
// HIGH and 31 * 350 = 10850 LOW, a 0 is 350 HIGH and 1050 LOW, a 1 is 1050 HIGH and 350 LOW. A 0
// thus pairs shortHigh with longLow, and a 1 pairs longHigh with shortLow.
TEST(DeviceProtocols, RcSwitchsTableGivesEachProtocolItsNominalWidths) {
  // rc-switch's protocols 1 to 6: T, then the sync, 0 and 1 as HIGH, LOW in T.
  const unsigned expected[][7] = {{350, 1, 31, 1, 3, 3, 1},  {650, 1, 10, 1, 2, 2, 1}, {100, 30, 71, 4, 11, 9, 6},
                                  {380, 1, 6, 1, 3, 3, 1},   {500, 6, 14, 1, 2, 2, 1}, {450, 23, 1, 1, 2, 2, 1}};
  for (unsigned n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const Protocol* p = protocols::findProtocol("rcswitch" + std::to_string(n));
    // Fatal, since the lines below dereference p.
    ASSERT_NE(p, nullptr);
    const unsigned* e = expected[n - 1];
    const unsigned t = e[0];
    EXPECT_EQ(pulse::middle(p->format.syncHigh), e[1] * t);
    EXPECT_EQ(pulse::middle(p->format.sync), e[2] * t);
    EXPECT_EQ(pulse::middle(p->format.shortHigh), e[3] * t);
    EXPECT_EQ(pulse::middle(p->format.longLow), e[4] * t);
    EXPECT_EQ(pulse::middle(p->format.longHigh), e[5] * t);
    EXPECT_EQ(pulse::middle(p->format.shortLow), e[6] * t);
    // Protocol 6 is the one inverted row. Its long sync part is the HIGH, 23 * 450 = 10350, and
    // its sync LOW is a single T of 450.
    EXPECT_EQ(p->format.inverted, n == 6);
    EXPECT_EQ(p->format.bits, 24u);
    EXPECT_EQ(p->repeats, 10u);
  }
  // EV1527 is protocol 1's frame.
  const Protocol* ev = protocols::findProtocol("ev1527");
  const Protocol* one = protocols::findProtocol("rcswitch1");
  EXPECT_EQ(pulsecap::bandsText(ev->format), pulsecap::bandsText(one->format));
}

// Sends four codes from each remote protocol to every one of them, itself included. Receivers with
// the sender's windows must read each code, and the others must decode nothing at all, not even a
// wrong code.
TEST(DeviceProtocols, NoRemoteProtocolsWindowsTakeAnothersFrames) {
  for (const Protocol* sender : remotes()) {
    // All zeros, all ones over 24 bits, a mixed pattern, and a lone last bit, so that both bit
    // shapes are tried in long runs and in alternation.
    for (std::uint64_t code : {std::uint64_t{0}, std::uint64_t{0xFFFFFF}, std::uint64_t{0xA5C3F1}, std::uint64_t{1}}) {
      const std::vector<pulse::Span> spans = protocols::repeatedSpans(*sender, code, 4);
      for (const Protocol* receiver : remotes()) {
        SCOPED_TRACE(std::string(sender->name) + " -> " + receiver->name + " " + std::to_string(code));
        // Compared by windows and not by name, so ev1527 and rcswitch1 count as the same. Four
        // repeats then give three codes, one fewer than were sent.
        const bool same = pulsecap::bandsText(sender->format) == pulsecap::bandsText(receiver->format);
        const std::vector<std::uint64_t> got = decodeAll(receiver->format, spans);
        if (same)
          EXPECT_EQ(got, std::vector<std::uint64_t>(3, code));
        else
          EXPECT_TRUE(got.empty()) << got.size() << " frames";
      }
    }
  }
}

// Takes each rc-switch protocol through 21 frame lengths and checks that the variant's format and
// layout agree on the length, since the decoder goes by the one and the field values by the other.
TEST(DeviceProtocols, EveryLengthFrom12To32IsAVariantThatRoundTrips) {
  for (unsigned n = 1; n <= 6; ++n) {
    const Protocol* p = protocols::findProtocol("rcswitch" + std::to_string(n));
    for (unsigned bits = 12; bits <= 32; ++bits) {
      SCOPED_TRACE(std::string(p->name) + " " + std::to_string(bits));
      const Protocol* v = protocols::variant(*p, bits);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v, protocols::variant(*p, bits));  // the same object each time
      EXPECT_EQ(v->format.bits, bits);
      EXPECT_EQ(v->layout.totalBits(), bits);
      // The largest code of this length: 4095 for 12 bits. The shift is done in 64 bits because at
      // 32 bits a 32-bit shift would be undefined.
      const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
      // For 12 bits these are 0, 4095, 1, 2047 and 2048: the extremes, then codes where only the
      // first or the last bit differs from the rest, which would show a bit dropped or shifted at
      // either end.
      for (std::uint64_t code : {std::uint64_t{0}, top, std::uint64_t{1}, top >> 1, std::uint64_t{1} << (bits - 1)}) {
        const std::vector<std::uint64_t> got = decodeAll(v->format, protocols::repeatedSpans(*v, code, 3));
        EXPECT_EQ(got, std::vector<std::uint64_t>(2, code));
        EXPECT_EQ(protocols::jsonMembers(protocols::decodeFrame(*v, code)), "\"code\":" + std::to_string(code));
      }
    }
    // The lengths just outside 12..32 give null rather than the nearest variant.
    EXPECT_EQ(protocols::variant(*p, 11), nullptr);
    EXPECT_EQ(protocols::variant(*p, 33), nullptr);
  }
  // 30 is within the range, so the null comes from the protocol: nexus has no variants.
  EXPECT_EQ(protocols::variant(*protocols::findProtocol("nexus"), 30), nullptr);
}

TEST(DeviceProtocols, PulseScaleScalesEveryWindowOfTheNewProtocolsSyncHighsToo) {
  const Protocol* p = protocols::findProtocol("rcswitch6");
  const pulse::SignalFormat s = pulse::scaledFormat(p->format, 1.5);
  // The lower bound rounds down and the upper one rounds up, so scaling never narrows a window by
  // rounding. A bound of 101 at 1.5 is 151.5, which becomes 151 as a minimum and 152 as a maximum.
  EXPECT_EQ(s.syncHigh.min, static_cast<unsigned>(p->format.syncHigh.min * 1.5));
  EXPECT_EQ(s.syncHigh.max, static_cast<unsigned>(p->format.syncHigh.max * 1.5 + 0.999));
  // A sender 40 % slow decodes at PULSE_SCALE 1.4 and not at 1.
  const std::vector<pulse::Span> nominal = protocols::repeatedSpans(*p, 0x123456, 3);
  std::vector<pulse::Span> slow;
  // Integer arithmetic for a factor of 1.4: T goes from 450 to 630 and the sync HIGH from 10350 to
  // 14490.
  for (pulse::Span sp : nominal) slow.push_back({sp.level, sp.micros * 14 / 10});
  EXPECT_TRUE(decodeAll(p->format, slow).empty());
  EXPECT_EQ(decodeAll(pulse::scaledFormat(p->format, 1.4), slow), std::vector<std::uint64_t>(2, 0x123456));
}

// A Nexus frame's bits from its values.
std::uint64_t nexusBits(unsigned id, unsigned battery, unsigned channel, int tenths, unsigned constant, unsigned humidity) {
  // Values go in frame order and as sent: channel counts from 0, so 1 here reads as channel 2, and
  // the third field is left at 0. The mask keeps the low 12 bits of a negative temperature in
  // two's complement, so -53 becomes 4096 - 53 = 4043.
  return protocols::packFields(protocols::kNexusLayout,
                               {id, battery, 0, channel, static_cast<std::uint64_t>(tenths) & 0xfff, constant, humidity});
}

TEST(DeviceProtocols, NexusRulesRefuseFramesAndSayWhich) {
  const Protocol& nexus = *protocols::findProtocol("nexus");
  struct Case {
    std::uint64_t bits;
    std::string rule;
  };
  // The accepted rows sit exactly on the limits, -50.0, 70.0 and 100 %, and the refused ones start
  // one step beyond. 2047 and -2048 are the ends of what 12 signed bits can hold. An empty rule
  // means that the frame is accepted.
  const Case cases[] = {
      {nexusBits(1, 1, 0, 215, 15, 40), ""},
      {nexusBits(1, 1, 3, -500, 15, 0), ""},
      {nexusBits(1, 1, 0, 700, 15, 100), ""},
      {nexusBits(1, 1, 0, 215, 0, 40), "constant 0, not 15"},
      {nexusBits(1, 1, 0, 215, 7, 40), "constant 7, not 15"},
      {nexusBits(1, 1, 0, 215, 15, 101), "humidity 101 %, over 100"},
      {nexusBits(1, 1, 0, 215, 15, 255), "humidity 255 %, over 100"},
      {nexusBits(1, 1, 0, 701, 15, 40), "temperature 70.1 C, over 70.0"},
      {nexusBits(1, 1, 0, 2047, 15, 40), "temperature 204.7 C, over 70.0"},
      {nexusBits(1, 1, 0, -501, 15, 40), "temperature -50.1 C, under -50.0"},
      {nexusBits(1, 1, 0, -2048, 15, 40), "temperature -204.8 C, under -50.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(protocols::refusal(nexus, c.bits), c.rule);
    // The analysis's tracker: the frame decodes, then is refused with the rule.
    pulsecap::AttemptTracker tracker(nexus.format, nexus);
    std::vector<pulsecap::Attempt> done;
    std::uint64_t at = 0;
    std::vector<pulse::Span> line = protocols::repeatedSpans(nexus, c.bits, 2);
    line.push_back({pulse::kLow, 0});  // then nothing
    for (const pulse::Span& s : line) {
      // Added before the feed, so each pulse carries the time at which it ended, not the time at
      // which it began.
      at += s.micros;
      pulsecap::Attempt a;
      if (tracker.feed(pulsecap::Pulse{s.micros, at, s.level}, a)) done.push_back(a);
    }
    // Both repeats must give an attempt, refused or not. Fatal, because done[0] and done[1] are
    // indexed below.
    ASSERT_EQ(done.size(), 2u);
    for (const pulsecap::Attempt& a : done) {
      EXPECT_EQ(a.decoded, c.rule.empty());
      if (!c.rule.empty()) {
        EXPECT_EQ(a.why, "frame refused: " + c.rule);
      }
    }
    // Kept rules: the first waits, the second agrees and counts.
    if (c.rule.empty()) {
      EXPECT_FALSE(done[0].counts);
      EXPECT_TRUE(done[1].counts);
      EXPECT_EQ(done[1].repeat, 2u);
    }
  }
}

TEST(DeviceProtocols, NexusValuesInWordsAndJsonComeFromTheFieldsTypes) {
  const Protocol& nexus = *protocols::findProtocol("nexus");
  // Raw channel 1 and -53 tenths must come out as channel 2 and -5.3. The constant takes part in
  // the rules but appears in none of the texts.
  const protocols::DecodedFrame f = protocols::decodeFrame(nexus, nexusBits(171, 1, 1, -53, 15, 64));
  EXPECT_EQ(protocols::jsonMembers(f),
            "\"id\":171,\"battery_ok\":1,\"channel\":2,\"temperature\":-5.3,\"humidity\":64");
  EXPECT_EQ(protocols::valuesText(f), "id 171, battery ok 1, channel 2, temperature -5.3 C, humidity 64 %");
  EXPECT_EQ(protocols::shortText(f), "id 171, battery 1, channel 2, -5.3 C, humidity 64 %");
  EXPECT_DOUBLE_EQ(f.find("temperature")->number, -5.3);
  EXPECT_DOUBLE_EQ(f.find("channel")->number, 2);
  EXPECT_EQ(f.identity()->field->name, std::string("id"));
  // The item's order is not the frame's: battery comes second in the frame but last here, in
  // brackets because it may be left out. The ranges below follow the item's order.
  EXPECT_EQ(protocols::itemText(nexus), "nexus:ID,CHANNEL,TEMPERATURE,HUMIDITY[,BATTERY]");
  EXPECT_EQ(protocols::fieldRanges(nexus.layout), "0..255, 1..4, -50.0..70.0, 0..100, 0|1");

  const Protocol& ev = *protocols::findProtocol("ev1527");
  // 10863601 is 0xA5C3F1: the id is its upper 20 bits, 0xA5C3F = 678975, and data its lower 4,
  // which are 1.
  const protocols::DecodedFrame e = protocols::decodeFrame(ev, 10863601);
  EXPECT_EQ(protocols::jsonMembers(e), "\"code\":10863601,\"id\":678975,\"data\":1");
  EXPECT_EQ(protocols::valuesText(e), "code 10863601, id 678975, data 1");
  EXPECT_EQ(protocols::itemText(ev), "ev1527:CODE");
  EXPECT_EQ(protocols::itemText(*protocols::findProtocol("rcswitch2")), "rcswitch2:CODE[,BITS]");
}

}  // namespace
