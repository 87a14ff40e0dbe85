// The waveform of frames as a transmitter sends them: each frame's spans
// repeated, with noise before each, timing jitter and a clock that runs
// off, then a LOW gap; into any span sink (a recording file, a sender's
// list of spans). pulsegen writes through it; a sender sends through it.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "pulse/span.h"
#include "recording/span_sink.h"

namespace protocols {

struct WaveformOptions {
  unsigned repeat = 1;         // each frame this many times
  std::uint32_t gap = 10000;   // LOW after each frame, us
  std::uint32_t high = 300;    // HIGH before a LOW that no HIGH of the frame precedes
  unsigned noise = 0;          // noise pulses before each frame
  std::uint32_t noiseMin = 20, noiseMax = 180;  // their LOW lengths, uniform
  double jitter = 0;           // Gaussian sigma, us, on each span of a frame
  std::uint64_t seed = 1;      // of the noise and the jitter
  double clockScale = 1;       // every span of a frame times this
};

class Waveform {
 public:
  Waveform(const WaveformOptions& o, recording::SpanSink& out) : o_(o), random_(o.seed), out_(out) {}

  // A frame's spans, sent `repeat` times: noise, the spans (a LOW that no
  // HIGH of the frame precedes follows the `high` HIGH, and so does the
  // frame's end when it is not a HIGH), the gap; a packet each.
  void frame(const std::vector<pulse::Span>& spans) { frame(spans, o_.repeat); }
  // The same, sent `repeat` times.
  void frame(const std::vector<pulse::Span>& spans, unsigned repeat);
  // The line held at one level, as it stands.
  void high(std::uint64_t us) { out_.high(us); }
  void low(std::uint64_t us) { out_.low(us); }
  void finish() { out_.endPacket(); }

 private:
  std::uint64_t scaled(std::uint64_t us) const;
  std::uint64_t jittered(std::uint64_t us);

  WaveformOptions o_;
  std::mt19937_64 random_;
  recording::SpanSink& out_;
};

}  // namespace protocols
