#include "codecatch/receive.h"

#include "codecatch/log.h"
#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace codecatch {

std::optional<std::uint32_t> receiveRemoteFrame(int pin, const pulse::PulsePairFormat& format) {
  // An attempt hears what the line does from now on, whatever the timing.
  board::listenFromNow();
  pulse::PulsePairDecoder decoder(format);
  for (;;) {
    const auto length = static_cast<unsigned>(pulse::pulseIn(pin, board::LOW, pulse::kReceiverTimeoutMicros));
    const pulse::FrameState before = decoder.state;
    switch (pulse::feedPulse(decoder, length)) {
      case pulse::FrameState::Complete:
        return protocols::remoteCodeFromBits(decoder.bits);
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
