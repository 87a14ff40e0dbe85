// Why frames are or are not decoded: the receivers' own pulse timer and
// decoder run over a recording, and every attempt is told in their terms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"
#include "recording/pulse_pair.h"

namespace pulsecap {

// A LOW pulse as a receiver measures it: its length and when it ended (us
// from the start of the recording).
struct Pulse {
  unsigned length;
  std::uint64_t end;
  // kHigh: the HIGH the timer waited through before a LOW, which only the
  // decoders of protocols that code in HIGH widths take.
  int level = pulse::kLow;
};

// Whether the decoders of `format` read HIGH spans (pulse distance, pulse
// width); pulse pairs read LOWs alone.
inline bool readsHighs(const pulse::SignalFormat& format) {
  return format.modulation != pulse::Modulation::PulsePair;
}

// Frames of one protocol that agree, one after the other, count as repeats
// of one transmission when each comes within this of the last.
constexpr std::uint64_t kRepeatMicros = 1000000;

struct Attempt {
  std::uint64_t at;       // us: the end of its lock pulse
  bool decoded;
  std::uint64_t bits;     // when decoded
  std::string why;        // when not: "pulse 7: 1852 us, 352 above short 501–1499, ..."
  // When decoded: its place among the frames in a row with the same bits
  // (1 for the first); a reading counts at the protocol's confirmations.
  unsigned repeat = 1;
  bool counts = true;     // decoded, and the reading counts here
};

// One protocol's attempts over a stream of pulses as they come, as a
// receiver makes them: each starts at a lock pulse, and the next search for
// one starts after it ends. The analysis and pulsecap's live decoding both
// tell attempts through it.
class AttemptTracker {
 public:
  explicit AttemptTracker(const pulse::SignalFormat& format) : format_(format), decoder_(format_) {}
  // With the protocol: a complete frame that breaks one of its validity
  // rules is refused (the rule said), and its confirmations are counted.
  AttemptTracker(const pulse::SignalFormat& format, const protocols::Protocol& protocol)
      : format_(format), decoder_(format_), protocol_(&protocol) {}
  // The decoder points at the tracker's own copy of the format: a copy
  // points at its own.
  AttemptTracker(const AttemptTracker& other) : format_(other.format_), decoder_(format_) { *this = other; }
  AttemptTracker& operator=(const AttemptTracker& other) {
    format_ = other.format_;
    decoder_ = other.decoder_;
    decoder_.format = &format_;
    protocol_ = other.protocol_;
    current_ = other.current_;
    previous_ = other.previous_;
    last_ = other.last_;
    lastEnd_ = other.lastEnd_;
    streak_ = other.streak_;
    return *this;
  }

  // Takes the next pulse; true when it ended an attempt, told in `done`. A
  // HIGH goes to the decoder only where the format reads HIGHs.
  bool feed(const Pulse& p, Attempt& done);

  // At the end of the stream: true with the attempt it cut short, if any.
  bool finish(Attempt& done);

  // The data pulse the attempt under way waits for (0: none read yet), and
  // whether one is under way.
  int dataPulsesRead() const { return decoder_.index; }
  bool reading() const { return decoder_.state == pulse::FrameState::Reading; }
  // Lock pulses refused so far: a frame opened at an earlier LOW would read
  // each as its data (pulse::FrameDecoder::refusedLocks).
  unsigned refusedLocks() const { return decoder_.refusedLocks; }

 private:
  pulse::SignalFormat format_;
  pulse::FrameDecoder decoder_;
  const protocols::Protocol* protocol_ = nullptr;
  Attempt current_{};
  unsigned previous_ = 0;  // the pulse before the latest, for a pair's text
  // The last frame decoded, where it ended, and how many in a row had its bits.
  std::uint64_t last_ = 0, lastEnd_ = 0;
  unsigned streak_ = 0;
};

// Every attempt over the stream with `format`, through an AttemptTracker.
std::vector<Attempt> attempts(const pulse::SignalFormat& format, const std::vector<Pulse>& pulses);

// "501–1499".
std::string windowText(pulse::PulseWindow w);

// "lock 2550–2900, short 501–1499, long 2001–2999": every window of the
// format's modulation.
std::string bandsText(const pulse::SignalFormat& format);

}  // namespace pulsecap
