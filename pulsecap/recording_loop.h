// pulsecap's recording: the line listened to until -t's time has passed, a
// stop signal, the end of a replay or the loss of the line, its spans
// written as OOK pulse data and, with --decode, its frames decoded as they
// come. Pulses are timed by the line's edges when the board gives them,
// else by polling the level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pulse/frame_decoder.h"

namespace pulsecap {

struct Listening {
  std::string file;     // -o; empty or "-": standard output (not with decode)
  std::uint64_t micros = 0;  // -t in us; 0: until stopped
  bool decode = false;  // --decode
  bool json = false;    // --json
  bool verbose = false;  // -v
  std::vector<pulse::SignalFormat> formats;  // each protocol's, scaled by PULSE_SCALE
};

// Sets up wiringPi pin `pin` and records it as `how` says, telling on
// standard error what went wrong. Takes SIGINT, SIGTERM and SIGHUP as the
// end of the recording, said on standard error, unless the caller ignored
// them (nohup); ignores SIGPIPE. Returns pulsecap's exit status.
int record(int pin, const Listening& how);

}  // namespace pulsecap
