#include "codecatch/receive.h"

#include "codecatch/log.h"
#include "pulse/listen.h"

namespace codecatch {
namespace {

class Hooks : public pulse::ListenHooks {
 public:
  bool pulse(const pulse::FrameDecoder& d, pulse::FrameState before) override {
    if (before == pulse::FrameState::SeekingLock && d.state == pulse::FrameState::Reading) log("Lock 1 detected");
    return true;
  }
};

}  // namespace

std::optional<std::uint64_t> receiveFrame(int pin, const pulse::SignalFormat& format, bool* ranOn) {
  pulse::FrameDecoder decoder(format);
  Hooks hooks;
  const pulse::FrameState end = pulse::listenForFrame(pin, decoder, hooks);
  if (ranOn) *ranOn = end == pulse::FrameState::BadPulse && decoder.runsOn;
  if (end != pulse::FrameState::Complete) return std::nullopt;
  return decoder.bits;
}

std::optional<std::uint32_t> receiveRemoteFrame(int pin, const pulse::SignalFormat& format) {
  pulse::FrameDecoder decoder(format);
  Hooks hooks;
  if (pulse::listenForFrame(pin, decoder, hooks) != pulse::FrameState::Complete) return std::nullopt;
  return protocols::remoteCodeFromBits(decoder.bits);
}

}  // namespace codecatch
