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

// The most lines (a HIGH and the LOW after it) of all recording items of a
// send together: all are read before the first edge, 12 MB of them at most
// (about 3 minutes of a remote's frames); a send that holds more is refused.
constexpr std::size_t kMaxRecordingLines = 1000000;

// Reads the recording at `path` into `pulses`, HIGH then LOW a line. A
// VCD's signal is `vcdSignal`, or found. False with `error`, as the readers
// tell it ("NAME:LINE: reason"), for a file that cannot be sent; what was
// put in `pulses` is then to be thrown away.
// `linesBefore` lines of recordings are already read for the send: no more
// than kMaxRecordingLines in all are, and a recording that would take the
// send past them is refused, with no more read of it.
bool readRecordingItem(const std::string& path, const std::string& vcdSignal,
                       std::vector<recording::PulsePair>& pulses, std::string& error,
                       std::size_t linesBefore);

}  // namespace pulsesend
