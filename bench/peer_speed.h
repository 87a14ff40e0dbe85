// Decoding a long recording side by side with rtl_433: one hour of receiver
// noise with probe and remote frames in it, read by rtl_433's pulse
// analyzer alone and by its flex decoder tuned to the two protocols, and by
// pulsecap (--analyze, --decode), thermowatch and codecatch replaying it
// on the virtual clock in either timing. Elapsed time (the least of a few
// runs) and peak RSS of each, and what each decoded.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct PeerSpeedRow {
  std::string what;
  double seconds = 0;  // elapsed, the least of the runs
  long rssKb = 0;      // peak RSS, the most of the runs
  long found = -1;     // frames or readings it printed; -1 when not counted
};

struct PeerSpeed {
  bool measured = false;
  std::string why;  // when not measured
  long pulses = 0, frames = 0;
  double hours = 0;
  std::vector<PeerSpeedRow> rows;  // rtl_433's two first
};

// `bin` holds the programs (pulsegen, pulsecap, thermowatch, codecatch).
PeerSpeed measurePeerSpeed(const std::string& bin, int runs = 3);

}  // namespace bench
