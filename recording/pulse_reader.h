// A recording read one pulse line at a time, whatever its format, so that a
// recording of any length is read in the same little memory.
#pragma once

#include <string>

#include "recording/pulse_pair.h"

namespace recording {

class PulseReader {
 public:
  virtual ~PulseReader() = default;

  // The next line of the recording; false at its end or on an error, which
  // error() then tells ("NAME:LINE: reason" or "NAME: reason"). A recording
  // with no pulse line at all is an error.
  virtual bool next(PulsePair& pair) = 0;

  // Whether the line next() gave last opened a packet (";ook" in OOK
  // pulse data).
  bool startsPacket() const { return startsPacket_; }

  const std::string& error() const { return error_; }

 protected:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  bool startsPacket_ = false;
  std::string error_;
};

}  // namespace recording
