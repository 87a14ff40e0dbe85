// The protocol list as everything goes through it: each protocol's values
// packed by its layout, sent as a nominal frame and decoded by the shared
// decoder, come back whole; the field texts users see in pulsegen's errors.
#include "protocols/protocol_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/probe.h"
#include "protocols/remote.h"

namespace {

using protocols::Protocol;

TEST(Protocols, EveryProtocolsValuesSurviveEncodeSendAndDecode) {
  ASSERT_FALSE(protocols::protocols().empty());
  for (const Protocol& p : protocols::protocols()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.layout.totalBits() * 2, pulse::dataSpans(p.format));
    // Zeros, every field at its largest, and one of each field's bits set
    // alone: a field shifted or cut short by a bit shows in one of them.
    std::vector<std::vector<std::uint64_t>> cases{std::vector<std::uint64_t>(p.layout.count, 0),
                                                  std::vector<std::uint64_t>(p.layout.count)};
    for (std::size_t i = 0; i < p.layout.count; ++i) cases[1][i] = protocols::fieldMax(p.layout.fields[i]);
    for (std::size_t i = 0; i < p.layout.count; ++i)
      for (unsigned b = 0; b < p.layout.fields[i].bits; ++b) {
        std::vector<std::uint64_t> one(p.layout.count, 0);
        one[i] = std::uint64_t{1} << b;
        cases.push_back(one);
      }
    for (const std::vector<std::uint64_t>& values : cases) {
      const std::uint64_t bits = protocols::packFields(p.layout, values);
      pulse::FrameOutcome out{};
      if (p.format.modulation == pulse::Modulation::PulsePair) {
        const std::vector<unsigned> frame = protocols::nominalFrame(p, bits);
        ASSERT_EQ(frame.size(), static_cast<std::size_t>(1 + pulse::dataSpans(p.format)));
        out = pulse::decodeLowPulses(p.format, frame.data(), frame.size());
      } else {
        // The others code in HIGHs too: the frame's every span, as sent.
        pulse::FrameDecoder d(p.format);
        for (const pulse::Span& s : protocols::nominalSpans(p, bits)) d.feed(s.level, s.micros);
        d.feed(pulse::kLow, 0);  // then nothing: the LOW after the frame ends it
        d.feed(pulse::kHigh, 0);
        out = pulse::FrameOutcome{d.state, d.bits, d.badPulse, 0};
      }
      ASSERT_EQ(out.state, pulse::FrameState::Complete);
      EXPECT_EQ(out.bits, bits);
      for (std::size_t i = 0; i < p.layout.count; ++i)
        EXPECT_EQ(protocols::fieldValue(p.layout, out.bits, i), values[i]) << p.layout.fields[i].name;
    }
  }
}

TEST(Protocols, EachProtocolsOwnDecoderReadsItsFieldsFromTheLayout) {
  const protocols::ProbeReading sent{93, 1, 10};
  const std::vector<unsigned> probe = protocols::probeFrame(93, 1, 10);
  const protocols::ProbeOutcome got = protocols::decodeProbePulses(probe.data(), probe.size());
  ASSERT_EQ(got.state, pulse::FrameState::Complete);
  EXPECT_EQ(got.reading.temperature, sent.temperature);
  EXPECT_EQ(got.reading.positive, sent.positive);
  EXPECT_EQ(got.reading.probe_code, sent.probe_code);
  EXPECT_EQ(protocols::valuesText(protocols::decodeFrame(*protocols::findProtocol("probe"), protocols::probeBits(sent))),
            "temperature 93 C, positive 1, probe code 10");

  // The trailing bits are checked like the others, then dropped.
  const std::vector<unsigned> remote = protocols::remoteFrame(40000001, 63);
  const protocols::RemoteOutcome code = protocols::decodeRemotePulses(remote.data(), remote.size());
  ASSERT_EQ(code.state, pulse::FrameState::Complete);
  EXPECT_EQ(code.remote_code, 40000001u);
  EXPECT_EQ(protocols::valuesText(protocols::decodeFrame(*protocols::findProtocol("remote"), protocols::remoteBits(40000001, 63))), "code 40000001");
}

TEST(Protocols, ItemSyntaxAndRangesAreWhatPulsegenPrints) {
  struct Case {
    const char* name;
    const char* syntax;
    const char* ranges;
  };
  for (const Case& c : {Case{"probe", "probe:TEMP,POSITIVE,CODE", "0..127, 0|1, 0..15"},
                        Case{"remote", "remote:CODE[,TRAILING]", "0..67108863, 0..63"}}) {
    const Protocol* p = protocols::findProtocol(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(protocols::itemSyntax(p->name, p->layout), c.syntax);
    EXPECT_EQ(protocols::fieldRanges(p->layout), c.ranges);
  }
  EXPECT_EQ(protocols::findProtocol("beep"), nullptr);
}

}  // namespace
