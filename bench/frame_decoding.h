// Decoding a stream of measured pulses, or the replayed line, into frames,
// and scoring the result against what was sent.
#pragma once

#include <cstdint>
#include <vector>

#include "pulse/pulse_pair_decoder.h"

namespace bench {

enum class Protocol { Probe, Remote };

const pulse::PulsePairFormat& formatOf(Protocol p);
const char* nameOf(Protocol p);

// A frame's value: the remote code, or the probe's 12 bits.
std::uint64_t valueOf(Protocol p, std::uint64_t bits);

// The values of every complete frame in a stream of pulse lengths, decoded
// attempt after attempt as the receivers do.
std::vector<std::uint64_t> decodeStream(Protocol p, const std::vector<unsigned>& lengths);

// Listens to the replayed line (already started) with pulseIn until the
// replay ends, as the receivers do; returns each decoded value with the
// replay time at which its attempt locked.
struct Decoded {
  std::uint64_t lockTime;
  std::uint64_t value;
};
std::vector<Decoded> listenUntilReplayEnds(Protocol p);

// How many of `sent` appear in `decoded` in order (a decode is matched to
// the next sent value equal to it).
int matchedInOrder(const std::vector<std::uint64_t>& sent, const std::vector<std::uint64_t>& decoded);

}  // namespace bench
