/*
 * Turns a frame's spans into line levels, scaling each by the clock factor before jittering it,
 * and closes each repeat with a gap and a packet end. Noise and jitter draw from one seeded
 * generator, so the order of calls shapes the output.
 */
#include "protocols/waveform.h"

#include <cmath>

namespace protocols {

void Waveform::frame(const std::vector<pulse::Span>& spans, unsigned repeat) {
  for (unsigned r = 0; r < repeat && !out_.failed(); ++r) {
    for (unsigned n = 0; n < o_.noise; ++n) {
      std::uniform_int_distribution<std::uint32_t> highs(50, 500), lengths(o_.noiseMin, o_.noiseMax);
      out_.high(highs(random_));
      out_.low(lengths(random_));
    }
    bool afterHigh = false;
    for (const pulse::Span& s : spans) {
      if (s.level == pulse::kHigh) {
        out_.high(jittered(scaled(s.micros)));
      } else {
        if (!afterHigh) out_.high(jittered(scaled(o_.high)));
        out_.low(jittered(scaled(s.micros)));
      }
      afterHigh = s.level == pulse::kHigh;
    }
    if (!afterHigh) out_.high(jittered(scaled(o_.high)));
    // The gap goes out exactly as set, neither scaled nor jittered.
    out_.low(o_.gap);
    out_.endPacket();
  }
}

std::uint64_t Waveform::scaled(std::uint64_t us) const {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(us) * o_.clockScale));
}

std::uint64_t Waveform::jittered(std::uint64_t us) {
  if (o_.jitter <= 0) return us;
  std::normal_distribution<double> d(static_cast<double>(us), o_.jitter);
  const double v = std::round(d(random_));
  // A negative draw cannot become an unsigned length, so it is raised to 1 us.
  return v < 1 ? 1 : static_cast<std::uint64_t>(v);
}

}  // namespace protocols
