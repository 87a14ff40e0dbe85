// How faithfully pulses replayed in real time are measured by the pulse
// timer, and how many frames survive.
#pragma once

#include <string>

namespace bench {

struct RealtimeFidelity {
  int frames = 0, decoded = 0;
  long pulses = 0;     // LOW pulses in the file
  long unmatched = 0;  // measurements far from their pulse: two pulses merged
  double medianUs = 0, p99Us = 0, maxUs = 0;
};

RealtimeFidelity measureRealtimeFidelity(const std::string& pulsegen, int framesPerProtocol);

}  // namespace bench
