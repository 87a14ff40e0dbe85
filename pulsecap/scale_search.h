// The PULSE_SCALE search of the analysis: one protocol's decoder at every
// scale the receivers accept (0.50 to 2.00, in hundredths), over one pass
// of the pulses, in little memory.
//
// At each scale the search makes the receiver's own attempts (from the
// first pulse, one at a time) and also an attempt from every pulse that
// fits the lock window, as a receiver that started listening just then
// would: a scale is only as good as the worst start. Each frame decoded
// from any start is judged by what a real transmitter sends around its
// frames: after its last data pulse comes a gap, the lock of a frame that
// decodes too, or another transmitter's frame (its lock and first data
// pulses may fit the data windows, but soon one does not). A frame followed
// by a run of pulses that the protocol's data windows take (kTailRun),
// opening no frame that decodes, is a cut from a longer train of pulses
// (another protocol's frames seen at the wrong scale), and a scale that
// decodes one such frame from any start is no suggestion: a receiver at it
// would hand on readings that were never sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"
#include "pulsecap/frame_analysis.h"

namespace pulsecap {

constexpr int kScaleMin = 50, kScaleMax = 200;  // hundredths, as PULSE_SCALE accepts

// A frame decoded at one scale: its bits and where it lies (us).
struct FoundFrame {
  std::uint64_t bits = 0;
  std::uint64_t lockEnd = 0, end = 0;
  bool natural = false;  // the receiver's own attempt, from the first pulse
};

// What one scale gave over the recording.
struct ScaleResult {
  int hundredths = 100;
  unsigned long naturalFrames = 0;  // decoded by the receiver's own attempts
  unsigned long framed = 0;         // frames from any start with a gap after them
  unsigned long cut = 0;            // frames from any start cut from a longer train
  std::vector<std::uint64_t> naturalValues;  // the first kKeptValues, in order
  std::vector<FoundFrame> sample;            // the first kKeptFrames framed ones
  std::uint64_t cutExample = 0;              // the bits of the first cut frame
  // Sums of the natural frames' pulse lengths by the protocol's band
  // (pulse::bands: for a pulse pair lock, short, long).
  static constexpr std::size_t kBands = 6;
  double sums[kBands] = {};
  unsigned long counts[kBands] = {};

  // Frames from every start, none of them cut.
  bool believable() const { return framed > 0 && cut == 0; }
};

constexpr std::size_t kKeptValues = 50;
// Data pulses in a row after a frame that cut it from a longer train: fewer
// are another transmitter's lock and the first of its data pulses that the
// windows happen to take.
constexpr unsigned kTailRun = 4;
constexpr std::size_t kKeptFrames = 64;

class ScaleSearch {
 public:
  explicit ScaleSearch(const protocols::Protocol& protocol);
  ScaleSearch(const ScaleSearch&) = delete;
  ScaleSearch& operator=(const ScaleSearch&) = delete;

  void feed(const Pulse& p) {
    ++pulses_;
    // Most pulses of a recording (noise, other protocols' data) are taken
    // by nothing under way and fit no scale's lock window: nothing to do,
    // unless a lock may be data, where every LOW says what runs on.
    if (!runOnKept_ && active_.empty() && (p.length < lockMin_ || p.length > lockMax_)) return;
    take(p);
  }
  void finish();

  const protocols::Protocol& protocol() const { return protocol_; }
  // Every scale, kScaleMin to kScaleMax.
  const std::vector<ScaleResult>& results() const { return results_; }
  const ScaleResult& at(int hundredths) const { return results_[static_cast<std::size_t>(hundredths - kScaleMin)]; }

 private:
  struct Open {
    pulse::FrameDecoder decoder;
    FoundFrame frame;
    std::vector<unsigned> lengths;  // of a natural attempt, for the class sums
    bool vouches = false;           // decoding confirms `waiting` as framed
    FoundFrame waiting;
  };
  struct Scale {
    pulse::SignalFormat format;
    std::vector<Open> open;
    bool naturalBusy = false;
    bool pending = false;  // a frame decoded at the last pulse waits for the next
    bool vouchNext = false;  // ... and this pulse's attempt may vouch for it
    // A decoded frame was followed by data pulses, `tailRun` so far: a
    // pulse that is none ends its tail (framed), kTailRun of them in a row
    // cut it, unless an attempt at the first vouches for it first.
    bool inTail = false;
    unsigned tailRun = 0;
    FoundFrame pendingFrame, vouchFrame, tailFrame;
    std::uint64_t naturalEndedAt = 0;  // the pulse that ended the receiver's attempt
    // What the LOWs so far say of frames running on, where a lock may be
    // data: a lock they read on through opens no attempt, as in the
    // receivers' decoder.
    pulse::RunOn runOn;
    bool refused = false;  // this pulse may not open an attempt
  };

  void take(const Pulse& p);
  // Whether `o` is the attempt whose outcome vouches for frame `f`.
  static bool isVouch(const Open& o, const FoundFrame& f);
  void judge(std::size_t s, const FoundFrame& f, bool framed);

  const protocols::Protocol& protocol_;
  std::vector<Scale> scales_;
  std::vector<ScaleResult> results_;
  std::vector<std::size_t> active_;  // scales with open attempts or a pending frame
  std::vector<char> isActive_;
  std::uint64_t pulses_ = 0;  // fed so far, counting from 1
  unsigned lockMin_ = 0, lockMax_ = 0;  // what any scale's lock window takes
  bool runOnKept_ = false;    // the protocol's lock may be data (pulse::locksCanBeData)
  // Where a lock may be data: every scale's RunOn is the one after a
  // boundary, its pulse refused nowhere (so a LOW that is a boundary at
  // every scale need not be given to each), and by length the memo of
  // which LOWs are such a boundary (0: not yet known, 1: one, 2: not).
  bool allFresh_ = false;
  std::vector<unsigned char> boundaryEverywhere_;
  bool isBoundaryEverywhere(unsigned length);
};

}  // namespace pulsecap
