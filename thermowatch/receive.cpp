#include "thermowatch/receive.h"

#include <algorithm>
#include <cstdio>

#include "gpio/board.h"
#include "pulse/listen.h"
#include "pulse/pulse_in.h"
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

void listenForDevices(int pin, DeviceFrames& devices, unsigned millis) {
  const std::uint64_t end = board::micros() + std::uint64_t{millis} * 1000;
  for (;;) {
    const std::uint64_t now = board::micros();
    if (now >= end) break;
    const auto left = static_cast<int>(std::min<std::uint64_t>(end - now, pulse::kReceiverTimeoutMicros));
    const auto length = static_cast<unsigned>(pulse::pulseIn(pin, board::LOW, left));
    keepAlive();
    // A wait the pause's end cut short is no pulse: the probe's listening
    // times the line from there. A LOW under way is cut in two: the frame
    // it belongs to is lost, its burst goes on.
    if (length == 0 && board::micros() >= end) {
      if (board::digitalRead(pin) == board::LOW) devices.lostPulse();
      break;
    }
    devices.feedLow(length);
  }
  devices.listenedThrough();
}

}  // namespace thermowatch
