#include "thermowatch/receive.h"

#include <cstdio>

#include "pulse/listen.h"
#include "thermowatch/report.h"
#include "thermowatch/service_notify.h"

namespace thermowatch {
namespace {

class Hooks : public pulse::ListenHooks {
 public:
  bool pulse(const pulse::FrameDecoder&, pulse::FrameState) override {
    keepAlive();  // pulseIn returns at least once a second
    return true;
  }
};

}  // namespace

std::optional<protocols::ProbeReading> receiveProbeFrame(int pin, const pulse::SignalFormat& format) {
  pulse::FrameDecoder decoder(format);
  Hooks hooks;
  switch (pulse::listenForFrame(pin, decoder, hooks)) {
    case pulse::FrameState::Complete:
      return protocols::probeReadingFromBits(decoder.bits);
    case pulse::FrameState::BadPulse:
      std::printf("FAIL? = %u\n", decoder.badPulse);
      flushOutput();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace thermowatch
