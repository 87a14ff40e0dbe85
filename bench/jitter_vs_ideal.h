// Frames decoded under Gaussian timing jitter, beside the share the
// protocol's windows allow and the share a peer decoder gets.
#pragma once

#include <string>

#include "bench/frame_decoding.h"

namespace bench {

struct JitterRow {
  const protocols::Protocol* protocol = nullptr;
  int sigma = 0;
  int frames = 0;
  int right = 0;     // decoded with the values sent
  int wrong = 0;     // decoded, with other values
  double ideal = 0;  // chance that every pulse of a frame falls in its window
  int inWindow = 0;  // frames of the file whose every pulse does, as measured
  int peerRight = -1;  // rtl_433's flex decoder, -1 when not run
  double cpuSeconds = 0;
};

// The chance that a pulse sent at `nominal` with jitter `sigma`, rounded to
// whole microseconds as pulsegen writes it and measured one microsecond
// short as on the virtual clock, falls inside `window`.
double chanceInWindow(pulse::PulseWindow window, double nominal, double sigma);

// That chance for every pulse of a frame.
double idealShare(const protocols::Protocol& p, double sigma);

// rtl_433's flex decoder for the protocol (its -X text), or empty when
// there is none to compare with.
std::string peerDecoder(const protocols::Protocol& p);

JitterRow measureJitter(const std::string& pulsegen, const protocols::Protocol& p, int sigma, int frames,
                        bool withPeer);

}  // namespace bench
