// Fuzz input as a stream of pulse lengths, and the checks both pulse-pair
// decoders must pass on any stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pulse/frame_decoder.h"

namespace fuzz {

// Two bytes a pulse, little-endian: lengths 0..65535 us cover every window.
inline std::vector<unsigned> pulsesFrom(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned> pulses;
  for (std::size_t i = 0; i + 1 < size; i += 2) pulses.push_back(data[i] | (data[i + 1] << 8));
  return pulses;
}

inline void check(bool condition) {
  if (!condition) std::abort();
}

// Class of a data pulse by the windows alone, or -1.
inline int classOf(const pulse::SignalFormat& f, unsigned t) {
  if (t >= f.shortLow.min && t <= f.shortLow.max) return 0;
  if (t >= f.longLow.min && t <= f.longLow.max) return 1;
  return -1;
}

// Checks one attempt over `pulses` against the frame rule read straight off
// the stream, and that cutting the stream anywhere before the attempt ends
// leaves it unfinished. Returns the outcome.
inline pulse::FrameOutcome checkAttempt(const pulse::SignalFormat& f,
                                        const std::vector<unsigned>& pulses) {
  const pulse::FrameOutcome out = pulse::decodeLowPulses(f, pulses.data(), pulses.size());
  check(out.consumed <= pulses.size());

  // The lock is the first pulse in the lock window that no reading opened
  // at an earlier pulse takes as its data (pulse::RunOn, kept where a lock
  // may be data).
  std::size_t lock = 0;
  pulse::RunOn runOn;
  const bool kept = pulse::locksCanBeData(f);
  while (lock < pulses.size() && !(f.sync.contains(pulses[lock]) && !(kept && pulse::continuesFrame(f, runOn, pulses[lock])))) {
    if (kept) pulse::takeLow(f, runOn, pulses[lock]);
    ++lock;
  }
  if (lock == pulses.size()) {
    check(out.state == pulse::FrameState::SeekingLock && out.consumed == pulses.size());
    return out;
  }
  // Walk the data pulses after it.
  std::uint64_t bits = 0;
  std::size_t i = lock + 1;
  pulse::FrameState expected = pulse::FrameState::Reading;
  for (int k = 0; k < static_cast<int>(pulse::dataSpans(f)) && i < pulses.size(); ++k, ++i) {
    const int c = classOf(f, pulses[i]);
    if (c < 0) {
      expected = pulse::FrameState::BadPulse;
      check(out.badPulse == pulses[i]);
      ++i;
      break;
    }
    if (k % 2 == 1) {
      if (c == classOf(f, pulses[i - 1])) {
        expected = pulse::FrameState::PairMismatch;
        ++i;
        break;
      }
      bits = (bits << 1) | static_cast<std::uint64_t>(classOf(f, pulses[i - 1]));
    }
    if (k == static_cast<int>(pulse::dataSpans(f)) - 1) expected = pulse::FrameState::Complete;
  }
  check(out.state == expected);
  check(out.consumed == i);
  if (expected == pulse::FrameState::Complete) check(out.bits == bits);

  // A stream cut inside the attempt ends unfinished, having read it all.
  if (pulse::isFinished(out.state)) {
    const std::size_t from = out.consumed > 70 ? out.consumed - 70 : 0;
    for (std::size_t cut = from; cut < out.consumed; ++cut) {
      const pulse::FrameOutcome part = pulse::decodeLowPulses(f, pulses.data(), cut);
      check(!pulse::isFinished(part.state) && part.consumed == cut);
    }
  }
  return out;
}

}  // namespace fuzz
