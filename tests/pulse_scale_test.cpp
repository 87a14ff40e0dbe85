// Windows scaled for a transmitter whose clock runs off, and the factor as
// PULSE_SCALE gives it.
#include "pulse/pulse_scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/remote.h"

namespace {

using pulse::PulseWindow;

// The lower bound goes down and the upper one up, so rounding never makes a window narrower than
// the exact product.
TEST(PulseScale, ScalesBothBoundsAndRoundsOutward) {
  struct Case {
    PulseWindow window;
    double factor;
    PulseWindow scaled;
  };
  const Case cases[] = {
      {{2700, 2800}, 1.0, {2700, 2800}},
      {{2700, 2800}, 0.96, {2592, 2688}},  // whole products stay whole
      {{181, 419}, 0.95, {171, 399}},      // 171.95 down, 398.05 up
      {{501, 1499}, 1.1, {551, 1649}},     // 551.1 down, 1648.9 up
      {{2000, 3000}, 0.9, {1800, 2700}},   // a hair off 1800 and 2700 is not rounded out
      {{1281, 1479}, 2.0, {2562, 2958}},
      {{1281, 1479}, 0.5, {640, 740}},     // 640.5 down, 739.5 up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.min) + ".." + std::to_string(c.window.max) + " x " +
                 std::to_string(c.factor));
    const PulseWindow got = pulse::scaledWindow(c.window, c.factor);
    EXPECT_EQ(got.min, c.scaled.min);
    EXPECT_EQ(got.max, c.scaled.max);
  }
}

TEST(PulseScale, TheDecoderTakesTheScaledWindowsEdges) {
  // The remote protocol at 0.96: lock 2592..2688, short 173..403, long 1229..1420.
  const pulse::SignalFormat format = pulse::scaledFormat(protocols::kRemoteFrame, 0.96);
  struct Case {
    std::size_t index;  // 0 is the lock, 1 the first data pulse
    unsigned length;
    pulse::FrameState state;
  };
  // Each bound is tried on both sides. With the code used below, pulse 1 is long and pulse 2
  // short, hence index 1 for the long window and 2 for the short. A lock out of range leaves the
  // decoder still seeking, while a data pulse out of range fails the frame.
  const Case cases[] = {
      {0, 2591, pulse::FrameState::SeekingLock}, {0, 2592, pulse::FrameState::Complete},
      {0, 2688, pulse::FrameState::Complete},    {0, 2689, pulse::FrameState::SeekingLock},
      {2, 172, pulse::FrameState::BadPulse},     {2, 173, pulse::FrameState::Complete},
      {2, 403, pulse::FrameState::Complete},     {2, 404, pulse::FrameState::BadPulse},
      {1, 1228, pulse::FrameState::BadPulse},    {1, 1229, pulse::FrameState::Complete},
      {1, 1420, pulse::FrameState::Complete},    {1, 1421, pulse::FrameState::BadPulse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + ": " + std::to_string(c.length));
    // Code 1 << 25: the first pair long-short, every other short-long.
    std::vector<unsigned> p = protocols::remoteFrame(1u << 25, 0);
    // The other pulses must fit the scaled windows too, so that the one replaced below alone
    // decides the result. Whole-number division drops the fraction.
    for (unsigned& t : p) t = t * 96 / 100;  // the whole frame 4% fast
    // Set after the scaling, or the tested length would itself shrink: 2592 would become 2488 and
    // miss the lock.
    p[c.index] = c.length;
    const auto out = protocols::decodeRemotePulses(p.data(), p.size(), format);
    EXPECT_EQ(out.state, c.state);
    if (c.state == pulse::FrameState::Complete) {
      EXPECT_EQ(out.remote_code, 1u << 25);
    }
  }
}

TEST(PulseScale, ReadsAFactorFromHalfToTwoAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
    double factor;
  };
  const Case cases[] = {
      {nullptr, true, 1.0}, {"", true, 1.0},     {"1", true, 1.0},      {"0.96", true, 0.96},
      {"0.5", true, 0.5},   {"2", true, 2.0},    {"0.49", false, 1.0},  {"2.01", false, 1.0},
      {"-1", false, 1.0},   {"abc", false, 1.0}, {"1.0x", false, 1.0},  {"nan", false, 1.0},
      {"inf", false, 1.0},  {"96%", false, 1.0},
      // A plain decimal only: what strtod alone would also take is refused.
      {" 1", false, 1.0},   {"\t0.96", false, 1.0}, {"0x1p-1", false, 1.0}, {"+1", false, 1.0},
      {"1e0", false, 1.0},  {"1 ", false, 1.0},      {"1\r", false, 1.0},    {".", false, 1.0},
      {"1.0.0", false, 1.0}, {"1.", true, 1.0},      {"0.960", true, 0.96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    double factor = 0;
    std::string error;
    EXPECT_EQ(pulse::parsePulseScale(c.text, factor, error), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(factor, c.factor);
    } else {
      EXPECT_EQ(error, std::string("PULSE_SCALE: '") + c.text + "' is not a number from 0.5 to 2");
    }
  }
}

}  // namespace
