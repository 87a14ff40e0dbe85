// Why frames are or are not decoded: the receivers' own pulse timer and
// decoder run over a recording, and every attempt is told in their terms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/protocol_list.h"
#include "pulse/pulse_pair_decoder.h"
#include "recording/pulse_pair.h"

namespace pulsecap {

// A LOW pulse as a receiver measures it: its length and when it ended (us
// from the start of the recording).
struct Pulse {
  unsigned length;
  std::uint64_t end;
};

// The LOW pulses the receivers' pulse timer gives for a recording, exact
// (edge timing on the virtual clock), timeouts (0) included.
std::vector<Pulse> receivedPulses(const std::vector<recording::PulsePair>& recording);

struct Attempt {
  std::uint64_t at;       // us: the end of its lock pulse
  bool decoded;
  std::uint64_t bits;     // when decoded
  std::string why;        // when not: "pulse 7: 1852 us, 352 above short 501–1499, ..."
};

// Every attempt over the stream with `format`: each starts at a lock pulse,
// as the receivers' lock search does, and the next search starts after it.
std::vector<Attempt> attempts(const pulse::PulsePairFormat& format, const std::vector<Pulse>& pulses);

// "501–1499".
std::string windowText(pulse::PulseWindow w);

// A suggested PULSE_SCALE, when the pulses of a protocol sit consistently off
// its windows: `factor` decodes more frames than 1 does.
struct ScaleHint {
  bool found = false;
  double factor = 1;
  std::vector<std::string> lines;  // the medians against the windows
};
ScaleHint suggestScale(const protocols::Protocol& protocol, const std::vector<Pulse>& pulses);

}  // namespace pulsecap
