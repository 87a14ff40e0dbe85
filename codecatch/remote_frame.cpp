/*
 * Decodes remote frames in a pulse-pair format, either from an array of measured lengths or live
 * from a pin. The live path marks the start of the attempt, then feeds LOW pulses one at a time to
 * a single decoder.
 */
#include "codecatch/remote_frame.h"

#include "codecatch/log.h"
#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace codecatch {

RemoteOutcome decodeRemotePulses(const unsigned* lengths, std::size_t count,
                                 const pulse::PulsePairFormat& format) {
  const pulse::FrameOutcome f = pulse::decodePulsePairs(format, lengths, count);
  // An incomplete frame gives code 0, so callers must judge success by the state.
  const std::uint32_t code = f.state == pulse::FrameState::Complete ? remoteCodeFromBits(f.bits) : 0;
  return RemoteOutcome{f.state, code, f.consumed};
}

std::optional<std::uint32_t> receiveRemoteFrame(int pin, const pulse::PulsePairFormat& format) {
  // An attempt hears what the line does from now on, whatever the timing.
  board::listenFromNow();
  pulse::PulsePairDecoder decoder(format);
  // Only a complete or rejected frame leaves the loop; while seeking a lock it goes round again
  // without limit.
  for (;;) {
    const auto length = static_cast<unsigned>(pulse::pulseIn(pin, board::LOW, 1000000));
    const pulse::FrameState before = decoder.state;
    switch (pulse::feedPulse(decoder, length)) {
      case pulse::FrameState::Complete:
        return remoteCodeFromBits(decoder.bits);
      case pulse::FrameState::BadPulse:
      case pulse::FrameState::PairMismatch:
        return std::nullopt;
      case pulse::FrameState::Reading:
        if (before == pulse::FrameState::SeekingLock) log("Lock 1 detected");
        break;
      case pulse::FrameState::SeekingLock:
        break;
    }
  }
}

}  // namespace codecatch
