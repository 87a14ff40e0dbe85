/*
 * Listens for one probe frame and lets other devices' decoding share the same pulses. The
 * listening loop calls back into Hooks, which passes LOW lengths on and keeps the service alive,
 * while the probe's own decoder alone decides the result.
 */
#include "thermowatch/receive.h"

#include <cstdio>

#include "pulse/listen.h"
#include "thermowatch/report.h"
#include "thermowatch/service_notify.h"

namespace thermowatch {
namespace {

class Hooks : public pulse::ListenHooks {
 public:
  // The pointer is borrowed and may be null: timed() then drops the lengths.
  explicit Hooks(DeviceFrames* devices) : devices_(devices) {}
  void timed(unsigned length) override {
    if (devices_) devices_->feedLow(length);
  }
  bool pulse(const pulse::FrameDecoder&, pulse::FrameState) override {
    keepAlive();  // pulseIn returns at least once a second
    return true;
  }

 private:
  DeviceFrames* devices_;
};

}  // namespace

std::optional<protocols::ProbeReading> receiveProbeFrame(int pin, const pulse::SignalFormat& format,
                                                        DeviceFrames* devices) {
  pulse::FrameDecoder decoder(format);
  if (devices) devices->restart();
  Hooks hooks(devices);
  switch (pulse::listenForFrame(pin, decoder, hooks)) {
    case pulse::FrameState::Complete:
      // The bits are read only after Complete; any other outcome leaves a partial frame.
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
