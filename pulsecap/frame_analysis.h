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
};

struct Attempt {
  std::uint64_t at;       // us: the end of its lock pulse
  bool decoded;
  std::uint64_t bits;     // when decoded
  std::string why;        // when not: "pulse 7: 1852 us, 352 above short 501–1499, ..."
};

// One protocol's attempts over a stream of pulses as they come, as a
// receiver makes them: each starts at a lock pulse, and the next search for
// one starts after it ends. The analysis and pulsecap's live decoding both
// tell attempts through it.
class AttemptTracker {
 public:
  explicit AttemptTracker(const pulse::SignalFormat& format) : format_(format), decoder_(format_) {}
  // The decoder points at the tracker's own copy of the format: a copy
  // points at its own.
  AttemptTracker(const AttemptTracker& other)
      : format_(other.format_), decoder_(other.decoder_), current_(other.current_), previous_(other.previous_) {
    decoder_.format = &format_;
  }
  AttemptTracker& operator=(const AttemptTracker& other) {
    format_ = other.format_;
    decoder_ = other.decoder_;
    decoder_.format = &format_;
    current_ = other.current_;
    previous_ = other.previous_;
    return *this;
  }

  // Takes the next pulse; true when it ended an attempt, told in `done`.
  bool feed(const Pulse& p, Attempt& done);

  // At the end of the stream: true with the attempt it cut short, if any.
  bool finish(Attempt& done);

  // The data pulse the attempt under way waits for (0: none read yet), and
  // whether one is under way.
  int dataPulsesRead() const { return decoder_.index; }
  bool reading() const { return decoder_.state == pulse::FrameState::Reading; }

 private:
  pulse::SignalFormat format_;
  pulse::FrameDecoder decoder_;
  Attempt current_{};
  unsigned previous_ = 0;  // the pulse before the latest, for a pair's text
};

// Every attempt over the stream with `format`, through an AttemptTracker.
std::vector<Attempt> attempts(const pulse::SignalFormat& format, const std::vector<Pulse>& pulses);

// "501–1499".
std::string windowText(pulse::PulseWindow w);

// "lock 2550–2900, short 501–1499, long 2001–2999": every window of the
// format's modulation.
std::string bandsText(const pulse::SignalFormat& format);

}  // namespace pulsecap
