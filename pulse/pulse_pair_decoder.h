// The pulse-pair frame rule that both receivers decode.
//
// A frame is one lock pulse, then an even number of data pulses taken in
// pairs (0,1), (2,3), ... Each data pulse is short (class 0) or long
// (class 1) by its window; any other length fails the frame. The two pulses
// of a pair must differ in class, and the pair's bit is the class of its
// first pulse: long-short is 1, short-long is 0. Bits come most significant
// first. All lengths are of LOW pulses in us; all windows are inclusive and
// compared as unsigned numbers, so a timeout (0) fits none.
//
// The decoder is pushed one pulse length at a time and never prints, so the
// same code serves the live line, tests and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pulse {

struct PulseWindow {
  unsigned min;
  unsigned max;
  constexpr bool contains(unsigned t) const { return t >= min && t <= max; }
};

struct PulsePairFormat {
  PulseWindow lock;
  PulseWindow shortPulse;  // class 0
  PulseWindow longPulse;   // class 1
  int dataPulses;          // even, at most 64
};

enum class FrameState {
  SeekingLock,   // skipping every pulse until one fits the lock window
  Reading,       // lock seen, data pulses coming
  Complete,      // every data pulse read: `bits` holds the frame
  BadPulse,      // a data pulse fit neither class: `badPulse` holds it
  PairMismatch,  // both pulses of a pair were of one class
};

struct PulsePairDecoder {
  explicit PulsePairDecoder(const PulsePairFormat& f) : format(&f) {}

  const PulsePairFormat* format;
  FrameState state = FrameState::SeekingLock;
  int index = 0;            // of the next data pulse
  int previousClass = 0;    // class of the pulse before it
  std::uint64_t bits = 0;   // one per pair so far, first pair highest
  unsigned badPulse = 0;
};

// Feeds one pulse length and returns the new state. Once Complete, BadPulse
// or PairMismatch, further pulses change nothing.
FrameState feedPulse(PulsePairDecoder& decoder, unsigned length);

// True for the three states that end an attempt.
constexpr bool isFinished(FrameState s) {
  return s == FrameState::Complete || s == FrameState::BadPulse || s == FrameState::PairMismatch;
}

// Runs one attempt over a stream of pulse lengths, stopping where it ends.
// `consumed` tells how many lengths it took; a stream that runs out first
// leaves the state at SeekingLock or Reading.
struct FrameOutcome {
  FrameState state;
  std::uint64_t bits;
  unsigned badPulse;
  std::size_t consumed;
};
FrameOutcome decodePulsePairs(const PulsePairFormat& format, const unsigned* lengths,
                              std::size_t count);

}  // namespace pulse
