// The waveform of frames as a transmitter sends them: each frame's spans
// repeated, with noise before each, timing jitter and a clock that runs
// off, then a LOW gap; into any span sink (a recording file, a sender's
// list of spans). pulsegen writes through it; a sender sends through it.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "protocols/frame_item.h"
#include "pulse/span.h"
#include "recording/span_sink.h"

namespace protocols {

// What noise pulses look like.
enum class NoiseModel {
  // LOWs uniform in noiseMin..noiseMax, HIGHs of 50..500 us; drawn from
  // the jitter's random stream.
  Range,
  // A receiver's output when nobody sends: LOWs in every data window of
  // every protocol of the list and anywhere from 20 us to 3 ms besides,
  // none in a lock or sync window unless noiseLocks; HIGHs of 20 us to
  // 3 ms. Drawn from a stream of their own, so that a file with the noise
  // and one without it hold the same frames, jitter and all.
  Receiver,
};

struct WaveformOptions {
  unsigned repeat = 1;         // each frame this many times
  std::uint32_t gap = 10000;   // LOW after each frame, us
  std::uint32_t high = 300;    // HIGH before a LOW that no HIGH of the frame precedes
  unsigned noise = 0;          // noise pulses before each frame
  std::uint32_t noiseMin = 20, noiseMax = 180;  // their LOW lengths, uniform (Range)
  NoiseModel noiseModel = NoiseModel::Range;
  bool noiseLocks = false;     // Receiver: one noise LOW in eight in a lock or sync window
  // Noise before a frame that follows another frame's gap sits in the gap's
  // second half, right up to the frame, as much of it as fits there: none
  // after a gap of 0. Before the first frame, and after a high: or low:
  // item, it comes whole.
  bool noiseInGap = false;
  double jitter = 0;           // Gaussian sigma, us, on each span of a frame
  std::uint64_t seed = 1;      // of the noise and the jitter
  double clockScale = 1;       // every span of a frame times this
  // Every HIGH of a frame this much longer and every LOW of it this much
  // shorter (negative: the other way), as a receiver whose output lags
  // the carrier's fall shows a frame; the gap is left as it is.
  int asymmetry = 0;
};

class Waveform {
 public:
  Waveform(const WaveformOptions& o, recording::SpanSink& out)
      : o_(o), random_(o.seed), noiseRandom_(o.seed ^ 0x9e3779b97f4a7c15ull), out_(out) {}

  // A frame's spans, sent `repeat` times: noise, the spans (a LOW that no
  // HIGH of the frame precedes follows the `high` HIGH, and so does the
  // frame's end when it is not a HIGH), the gap; a packet each.
  void frame(const std::vector<pulse::Span>& spans) { frame(spans, o_.repeat); }
  // The same, sent `repeat` times.
  void frame(const std::vector<pulse::Span>& spans, unsigned repeat) { burst(spans, spans, 1, repeat); }
  // A burst of `times` frames back to back, `first`'s spans then `next`'s
  // `times` - 1 times, sent as one frame `repeat` times; made as it goes,
  // so that no count of repeats is held whole.
  void burst(const std::vector<pulse::Span>& first, const std::vector<pulse::Span>& next, unsigned times,
             unsigned repeat);
  // What an item puts on the line.
  void send(const ItemStep& step);
  // The line held at one level, as it stands.
  void high(std::uint64_t us) {
    flushGap();
    out_.high(us);
  }
  void low(std::uint64_t us) {
    flushGap();
    out_.low(us);
  }
  void finish() {
    flushGap();
    out_.endPacket();
  }

 private:
  struct NoisePulse {
    std::uint32_t high, low;
  };
  NoisePulse noisePulse();
  std::uint32_t receiverNoiseLow();
  void noiseBefore();
  void flushGap();
  std::uint64_t scaled(std::uint64_t us) const;
  std::uint64_t jittered(std::uint64_t us);
  std::uint64_t frameHigh(std::uint64_t us);
  std::uint64_t frameLow(std::uint64_t us);

  WaveformOptions o_;
  std::mt19937_64 random_;
  std::mt19937_64 noiseRandom_;
  recording::SpanSink& out_;
  std::uint64_t pendingGap_ = 0;  // the last frame's gap, not written yet
  bool gapPending_ = false;
};

}  // namespace protocols
