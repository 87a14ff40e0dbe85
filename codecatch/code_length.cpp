#include "codecatch/code_length.h"

#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace codecatch {

unsigned codeLengthHeard(int pin, const pulse::SignalFormat& format) {
  // Each bit of the formats codecatch reads has one LOW, short or long; the
  // frame ends at a LOW that is neither (the next sync, a gap, a timeout).
  const std::vector<pulse::Band> data = pulse::dataBands(format, board::LOW);
  unsigned bits = format.bits + 1;
  while (bits <= kLongestCodeCounted) {
    const auto length = static_cast<unsigned>(pulse::pulseIn(pin, board::LOW, pulse::kReceiverTimeoutMicros));
    bool isData = false;
    for (const pulse::Band& b : data) isData = isData || b.window.contains(length);
    if (!isData) break;
    ++bits;
  }
  return bits;
}

}  // namespace codecatch
