// One frame's decoder, for any modulation of signal_format.h: pushed one
// span at a time (a level and its length), it never prints and needs no
// board, so the same code serves the receivers, the analysis, the tests and
// fuzzing. The encoder gives a well-formed frame back at nominal lengths.
//
// Every window is inclusive and compared as an unsigned number, so a
// timeout (0) fits none. Before its sync a decoder skips every span; after
// it, a span that fits no class of its level fails the frame (BadPulse),
// and so does a pulse pair of one class (PairMismatch). Bits come most
// significant first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulse/signal_format.h"
#include "pulse/span.h"

namespace pulse {

enum class FrameState {
  SeekingLock,   // skipping every span until one fits the sync window
  Reading,       // sync seen, data spans coming
  Complete,      // every data span read: `bits` holds the frame
  BadPulse,      // a data span fit no class: `badPulse` holds its length
  PairMismatch,  // both pulses of a pair were of one class (pulse pair)
};

// What the LOWs since the last boundary say of frames that could be running
// on: bit k set when a reading of the format, opened at one of those LOWs
// that could be its lock, has taken k data LOWs since and is whole so far
// (k below the frame's data LOWs). A boundary is a LOW that fits no data
// window, even stretched for jitter (a timeout, a gap, noise, another
// transmitter's lock), the end of a frame this decoder completed, or the
// start of listening.
//
// The rule it serves, for every protocol whose lock window overlaps a data
// window (the probe's lies inside its long one): a LOW in the lock window
// opens no frame when a frame read the other way runs on through it, that
// is when a reading opened since the last boundary, at a LOW that could be
// a lock (in the lock window, or in an overlapping data window nearer the
// lock's length) or at the boundary itself (a lock the windows miss),
// takes it as its next data LOW with its pairs whole, or when a frame's
// worth of data LOWs came in a row. A lock right after a boundary always
// counts, and a frame completed is a boundary, so frames after silence and
// back-to-back repeats read from their first lock keep decoding.
struct RunOn {
  std::uint64_t low = 0, high = 0;  // k 0..63, 64..127
  int lastClass = -1;               // the data class of the last LOW, -1: none
  // The last LOW fit no data window, or listening has just begun: a frame
  // whose lock was missed may be read from the next LOW on. A lock right
  // there is taken (a gap, then a lock: the usual frame); a lock after data
  // that such a frame takes is not.
  bool afterBoundary = true;
  // A reading took its last data LOW at the last LOW: its next repeat may
  // open at the next one, whatever its length.
  bool repeatNext = false;
  // Data LOWs in a row since the last boundary (255 at most): a frame's
  // worth or more is a frame running on, whose lock the windows missed,
  // and a lock within it may be its data.
  unsigned run = 0;
  bool any() const { return (low | high) != 0; }
};

// Whether a frame of `format` can be read at the wrong place at all: its
// lock (sync) window overlaps one of its data LOW windows, so that a lock
// may be a data LOW and a data LOW a lock. Only then is RunOn kept. (A
// pulse-width sync checked by its own HIGH is told apart by that HIGH.)
bool locksCanBeData(const SignalFormat& format);

// True when a LOW of `length` would go on a frame that `runOn` holds: it
// fits a data window, and a reading there takes it (pulse pair: a pair's
// second pulse differs in class from its first).
bool continuesFrame(const SignalFormat& format, const RunOn& runOn, unsigned length);

// `runOn` after a LOW of `length`.
void takeLow(const SignalFormat& format, RunOn& runOn, unsigned length);

// True for the three states that end an attempt.
constexpr bool isFinished(FrameState s) {
  return s == FrameState::Complete || s == FrameState::BadPulse || s == FrameState::PairMismatch;
}

struct FrameDecoder {
  explicit FrameDecoder(const SignalFormat& f) : format(&f) {}

  // Feeds one span and returns the new state. Once Complete, BadPulse or
  // PairMismatch, further spans change nothing.
  FrameState feed(int level, unsigned micros);
  // A LOW pulse, as the receivers' pulse timer measures them.
  FrameState feedLow(unsigned micros) { return feed(kLow, micros); }

  // The next attempt after this one, as a receiver's next lock search: it
  // keeps what the LOWs so far say of frames running on (a frame this one
  // completed is a boundary). Consumers start every attempt after the
  // first with it, never with a fresh decoder, or a lock after a failed
  // attempt would be judged without the pulses before it.
  FrameDecoder next() const;
  // Gives the LOW (or HIGH) this attempt's predecessor ended on to this
  // one, the first span of a next(): it may open the next frame. The LOW is
  // judged against the pulses before it and not counted twice.
  FrameState feedAgain(int level, unsigned micros);

  const SignalFormat* format;
  FrameState state = FrameState::SeekingLock;
  int index = 0;            // data spans read so far (pulse pair: LOW pulses)
  int previousClass = 0;    // class of the span before it
  std::uint64_t bits = 0;   // the bits so far, first highest
  unsigned badPulse = 0;    // the span that failed the frame: its length
  int badLevel = kLow;      // ... and its level, as the line shows it
  unsigned bitCount = 0;    // bits read (pulse distance, pulse width)
  bool markSeen = false;    // a HIGH of the bit under way was read (pulse width)
  bool syncHighSeen = false;  // the span before was a HIGH in the sync-high window
  // Sync-delimited frames (pulse distance, pulse width) end where the LOW
  // after their last bit is no data LOW: a sync or a gap. Until it comes the
  // frame is `trailing`; a data LOW there means the frame runs on past its
  // bits (a longer code, another protocol's) and fails it (`runsOn`). The
  // LOW that ends the frame is not of it: `endOpensNext` says to give it to
  // the next decoder, where it may be the next repeat's sync.
  bool trailing = false;
  bool runsOn = false;
  bool endOpensNext = false;
  // A LOW in the lock window is refused as a lock when it would go on a
  // frame opened at an earlier LOW since the last boundary: the windows
  // cannot tell the frame it opens from a shifted reading of its
  // neighbours (a slow probe's long data pulse taken for a lock, its lock
  // for a long data pulse). `refusedLocks` counts such LOWs over every
  // attempt next() made from this one.
  RunOn runOn, runOnBefore;  // after the last LOW, and before it
  unsigned refusedLocks = 0;
  bool lockRefused = false;  // the LOW being fed may not open a frame
};

// For the sync-delimited modulations' decoders: takes the span after a
// frame's last bit when the frame is `trailing` (true), ending the frame or
// failing it as running on; false when the frame is not trailing. `level`
// is the frame's own (inverted formats swap the line's).
bool endOfFrame(FrameDecoder& d, int level, unsigned length);

// Runs one attempt over a stream of LOW pulse lengths, stopping where it
// ends. `consumed` tells how many lengths it took; a stream that runs out
// first leaves the state at SeekingLock or Reading.
struct FrameOutcome {
  FrameState state;
  std::uint64_t bits;
  unsigned badPulse;
  std::size_t consumed;
};
FrameOutcome decodeLowPulses(const SignalFormat& format, const unsigned* lengths, std::size_t count);

// The spans of a well-formed frame holding the `format.bits` lowest bits of
// `bits`, at the middle of each window, sync first. A LOW that no HIGH span
// precedes (pulse pair) follows a HIGH of the sender's choosing.
std::vector<Span> encodeFrame(const SignalFormat& format, std::uint64_t bits);

// The LOW pulses alone of encodeFrame, in order.
std::vector<unsigned> encodeLowPulses(const SignalFormat& format, std::uint64_t bits);

}  // namespace pulse
