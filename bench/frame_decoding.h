// Decoding a stream of measured pulses, or the replayed line, into frames,
// and scoring the result against what was sent. A frame is known by its
// bits, as the protocol's layout packs its values.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protocols/protocol_list.h"

namespace bench {

// The bits of every complete frame in a stream of pulse lengths, decoded
// attempt after attempt as the receivers do.
std::vector<std::uint64_t> decodeStream(const protocols::Protocol& p, const std::vector<unsigned>& lengths);

// Listens to the replayed line (already started) with pulseIn until the
// replay ends, as the receivers do; returns each decoded frame's bits with
// the replay time at which its attempt locked.
struct Decoded {
  std::uint64_t lockTime;
  std::uint64_t bits;
};
std::vector<Decoded> listenUntilReplayEnds(const protocols::Protocol& p);

// How many of `sent` appear in `decoded` in order (a decode is matched to
// the next sent value equal to it).
int matchedInOrder(const std::vector<std::uint64_t>& sent, const std::vector<std::uint64_t>& decoded);

// A frame of random values, its optional fields left out: the pulsegen
// item that sends it ("probe:21,1,5") and the bits it holds.
struct RandomFrame {
  std::string item;
  std::uint64_t bits;
};
RandomFrame randomFrame(const protocols::Protocol& p, std::mt19937& random);

}  // namespace bench
