// A recording given as an item, read once from its start to its end with
// the readers' bounds on a line: a regular file, a pipe (/dev/stdin,
// <(...)) and a FIFO alike, so that nothing of a pipe is lost to a look at
// its header, and a file that is no recording (/dev/zero) costs a line's
// bound. Refused whole: a file in another unit than the microsecond (an OOK
// ";timescale" other than 1us), and a file cut in the middle of its last
// line, which would send half a frame.
#pragma once

#include <string>
#include <vector>

#include "recording/pulse_pair.h"

namespace pulsesend {

// Reads the recording at `path` into `pulses`, HIGH then LOW a line. A
// VCD's signal is `vcdSignal`, or found. False with `error`, as the readers
// tell it ("NAME:LINE: reason"), for a file that cannot be sent; what was
// put in `pulses` is then to be thrown away.
bool readRecordingItem(const std::string& path, const std::string& vcdSignal,
                       std::vector<recording::PulsePair>& pulses, std::string& error);

}  // namespace pulsesend
