#include "thermowatch/receive.h"

#include <cstdio>

#include "gpio/board.h"
#include "pulse/pulse_in.h"
#include "thermowatch/report.h"
#include "thermowatch/service_notify.h"

namespace thermowatch {

std::optional<protocols::ProbeReading> receiveProbeFrame(int pin, const pulse::PulsePairFormat& format) {
  // An attempt hears what the line does from now on, whatever the timing.
  board::listenFromNow();
  pulse::PulsePairDecoder decoder(format);
  for (;;) {
    const auto length = static_cast<unsigned>(pulse::pulseIn(pin, board::LOW, pulse::kReceiverTimeoutMicros));
    keepAlive();  // pulseIn returns at least once a second
    switch (pulse::feedPulse(decoder, length)) {
      case pulse::FrameState::Complete:
        return protocols::probeReadingFromBits(decoder.bits);
      case pulse::FrameState::BadPulse:
        std::printf("FAIL? = %u\n", decoder.badPulse);
        flushOutput();
        return std::nullopt;
      case pulse::FrameState::PairMismatch:
        return std::nullopt;
      case pulse::FrameState::SeekingLock:
      case pulse::FrameState::Reading:
        break;
    }
  }
}

}  // namespace thermowatch
