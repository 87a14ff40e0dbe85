// Fuzzes the remote frame decoder with arbitrary pulse streams.
#include <cstddef>
#include <cstdint>

#include "codecatch/remote_frame.h"
#include "tests/fuzz/pulse_stream.h"
#include "tools/frame_pulses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned> pulses = fuzz::pulsesFrom(data, size);
  const pulse::FrameOutcome frame = fuzz::checkAttempt(codecatch::kRemoteFrame, pulses);

  const codecatch::RemoteOutcome remote = codecatch::decodeRemotePulses(pulses.data(), pulses.size());
  fuzz::check(remote.state == frame.state && remote.consumed == frame.consumed);
  if (remote.state == pulse::FrameState::Complete) {
    fuzz::check(remote.remote_code < (1u << 26));
    fuzz::check(remote.remote_code == frame.bits >> 6);
    const auto again = pulsegen::remoteFrame(remote.remote_code, frame.bits & 63u);
    fuzz::check(codecatch::decodeRemotePulses(again.data(), again.size()).remote_code ==
                remote.remote_code);
  } else {
    fuzz::check(remote.remote_code == 0);
  }
  return 0;
}
