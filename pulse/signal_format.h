// A protocol's modulation and timings as data: which modulation codes its
// bits, and the windows each kind of span must fit. The decoders and the
// encoders of frame_decoder.h read only this, so a protocol is its numbers.
//
//   pulse pair      LOW pulses in pairs of differing class after a LOW
//                   lock: long-short is 1, short-long 0. HIGH spans carry
//                   nothing. (The temperature probe, the remote.)
//   pulse distance  a HIGH mark of fixed width before each LOW gap; the gap
//                   is the bit: short 0, long 1; a long LOW sync opens the
//                   frame. (Nexus-family sensors.)
//   pulse width     each bit a HIGH then a LOW over a fixed period: a long
//                   HIGH and short LOW is 1, a short HIGH and long LOW 0; a
//                   long LOW sync opens the frame. (EV1527/PT2262 remotes.)
//
// Manchester would be one more enumerator, its decoder and encoder files,
// and one more case in frame_decoder.cpp: a half-bit window in shortHigh
// and shortLow, a full bit in longHigh and longLow.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pulse/pulse_window.h"

namespace pulse {

enum class Modulation { PulsePair, PulseDistance, PulseWidth };

struct SignalFormat {
  Modulation modulation;
  unsigned bits;           // data bits a frame, 64 at most
  PulseWindow sync;        // the LOW that opens a frame (the pulse-pair lock)
  PulseWindow shortLow;    // LOW class 0
  PulseWindow longLow;     // LOW class 1
  PulseWindow shortHigh{};  // HIGH class 0; pulse distance: its one mark
  PulseWindow longHigh{};   // HIGH class 1 (pulse width)
  bool inverted = false;   // the levels swapped on the line
  // Pulse width: the HIGH that must come right before the sync LOW (as the
  // format's levels go, before any inversion); {0, 0}: any HIGH, or none.
  // A decoder fed LOWs alone cannot check it and does not.
  PulseWindow syncHigh{};
};

// Spans a frame holds after its sync that the decoder reads: pulse pair, its
// LOW pulses (two a bit); the others, a HIGH and a LOW a bit.
unsigned dataSpans(const SignalFormat& format);

// One window a modulation reads, with what it means, for the analysis, the
// histograms and the nominal lengths: "lock" (LOW), "short" (LOW), ...
struct Band {
  const char* name;
  int level;  // as the line shows it (inverted formats swapped)
  PulseWindow window;
  bool sync;  // the window that opens a frame
};

// Every window the format's modulation reads, the sync first.
std::vector<Band> bands(const SignalFormat& format);

// The data windows of spans at `level`: the classes a data span of that
// level must fit.
std::vector<Band> dataBands(const SignalFormat& format, int level);

// The longest window's upper bound.
unsigned longestWindow(const SignalFormat& format);

// "lock 2725, short 1000, long 2500": the nominal lengths in us.
std::string nominalLengths(const SignalFormat& format);

}  // namespace pulse
