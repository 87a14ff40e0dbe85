// Fuzzes the remote frame decoder with arbitrary pulse streams.
#include <cstddef>
#include <cstdint>

#include "protocols/remote.h"
#include "tests/fuzz/pulse_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned> pulses = fuzz::pulsesFrom(data, size);
  const pulse::FrameOutcome frame = fuzz::checkAttempt(protocols::kRemoteFrame, pulses);

  const protocols::RemoteOutcome remote = protocols::decodeRemotePulses(pulses.data(), pulses.size());
  fuzz::check(remote.state == frame.state && remote.consumed == frame.consumed);
  if (remote.state == pulse::FrameState::Complete) {
    // The code against the 32 bits read off the stream by checkAttempt.
    fuzz::check(frame.bits < (std::uint64_t{1} << 32));
    fuzz::check(remote.remote_code == frame.bits >> 6);
  } else {
    fuzz::check(remote.remote_code == 0);
  }
  return 0;
}
