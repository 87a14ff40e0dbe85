// The analysis's advice when two protocols explain the same stretch of a
// recording at scales of their own: the one whose frames explain far more
// of the pulses is the transmitter, and the other's readings taken from
// among them are not offered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "protocols/probe.h"
#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"
#include "pulse/pulse_scale.h"
#include "pulsecap/scale_search.h"
#include "pulsecap/scale_suggestion.h"

namespace {

// `frames` frames of `protocol` holding `bits`, sent by a clock `clock`
// times slow, 10 ms apart, from time 0, as the analysis's pulses.
std::vector<pulsecap::Pulse> framesOf(const protocols::Protocol& protocol, std::uint64_t bits, double clock,
                                      unsigned frames) {
  std::vector<pulsecap::Pulse> out;
  std::uint64_t t = 0;
  for (unsigned n = 0; n < frames; ++n) {
    for (unsigned low : pulse::encodeLowPulses(protocol.format, bits)) {
      t += 300 + static_cast<unsigned>(low * clock + 0.5);
      out.push_back({static_cast<unsigned>(low * clock + 0.5), t});
    }
    t += 300 + 10000;
    out.push_back({10000, t});
  }
  return out;
}

// The advice printed for the first of `searches`, each fed its own pulses.
std::string adviceFor(std::vector<std::unique_ptr<pulsecap::ScaleSearch>>& searches,
                      const std::vector<std::vector<pulsecap::Pulse>>& pulses) {
  for (std::size_t k = 0; k < searches.size(); ++k) {
    for (const pulsecap::Pulse& p : pulses[k]) searches[k]->feed(p);
    searches[k]->finish();
  }
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  pulsecap::printSuggestion(*searches[0], searches);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(ScaleAdvice, ARivalThatExplainsFarMorePulsesLeavesNoReadingToOffer) {
  const protocols::Protocol& probe = *protocols::findProtocol("probe");
  const protocols::Protocol& remote = *protocols::findProtocol("remote");
  const std::uint64_t probeBits = protocols::probeBits({21, 1, 5});
  struct Case {
    unsigned probeFrames, remoteFrames;
    bool offered;      // a probe PULSE_SCALE line is printed
    const char* says;  // a line the advice holds
  };
  const Case cases[] = {
      {1, 4, false, ", 4 frames, which explain 260 pulses against\n  25 as probe frames: likely that transmitter's. No probe scale to try.\n"},
      {1, 1, false, ", 1 frame, which explain 65 pulses against\n  25 as probe frames: likely that transmitter's. No probe scale to try.\n"},
      {2, 1, true, "  But the same pulses decode as well as remote frames at PULSE_SCALE="},
      {3, 1, true, "  Try:\n    PULSE_SCALE=1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.probeFrames) + " probe frames, " + std::to_string(c.remoteFrames) + " remote frames");
    std::vector<std::unique_ptr<pulsecap::ScaleSearch>> searches;
    searches.push_back(std::make_unique<pulsecap::ScaleSearch>(probe));
    searches.push_back(std::make_unique<pulsecap::ScaleSearch>(remote));
    const std::string advice =
        adviceFor(searches, {framesOf(probe, probeBits, 1.2, c.probeFrames), framesOf(remote, 44814042ull << 6, 1.0, c.remoteFrames)});
    EXPECT_NE(advice.find(c.says), std::string::npos) << advice;
    EXPECT_EQ(advice.find("    PULSE_SCALE=1.2") != std::string::npos, c.offered) << advice;
    EXPECT_EQ(advice.find("temperature 21 C") != std::string::npos, c.offered) << advice;
  }
}

}  // namespace
