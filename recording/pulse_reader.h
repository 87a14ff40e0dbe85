// A recording read one pulse line at a time, whatever its format, so that a
// recording of any length is read in the same little memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

  // Set once the recording has been read to a cut: a last line with no
  // end of line (a full disk, a power cut), which is not read. What is
  // before it is read as usual; this says where the cut is
  // ("NAME:LINE: ...").
  const std::string& cut() const { return cut_; }

 protected:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  bool startsPacket_ = false;
  std::string error_;
  std::string cut_;
};

// Reads the rest of `reader` into `pulses` (cleared first); `packetStarts`,
// when given, gets the index of each pulse that opens a packet. The error
// as the reader tells it, empty when none.
inline std::string readAll(PulseReader& reader, std::vector<PulsePair>& pulses,
                           std::vector<std::size_t>* packetStarts = nullptr) {
  pulses.clear();
  if (packetStarts) packetStarts->clear();
  PulsePair pair{};
  while (reader.next(pair)) {
    if (packetStarts && reader.startsPacket()) packetStarts->push_back(pulses.size());
    pulses.push_back(pair);
  }
  return reader.error();
}

}  // namespace recording
