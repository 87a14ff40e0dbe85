#include "bench/frame_decoding.h"

#include "codecatch/remote_frame.h"
#include "gpio/board.h"
#include "pulse/pulse_in.h"
#include "thermowatch/probe_frame.h"

namespace bench {

const pulse::PulsePairFormat& formatOf(Protocol p) {
  return p == Protocol::Probe ? thermowatch::kProbeFrame : codecatch::kRemoteFrame;
}

const char* nameOf(Protocol p) { return p == Protocol::Probe ? "probe" : "remote"; }

std::uint64_t valueOf(Protocol p, std::uint64_t bits) {
  return p == Protocol::Probe ? bits : codecatch::remoteCodeFromBits(bits);
}

std::vector<std::uint64_t> decodeStream(Protocol p, const std::vector<unsigned>& lengths) {
  std::vector<std::uint64_t> values;
  std::size_t at = 0;
  while (at < lengths.size()) {
    const pulse::FrameOutcome o =
        pulse::decodePulsePairs(formatOf(p), lengths.data() + at, lengths.size() - at);
    if (o.state == pulse::FrameState::Complete) values.push_back(valueOf(p, o.bits));
    at += o.consumed;
    if (!pulse::isFinished(o.state)) break;
  }
  return values;
}

std::vector<Decoded> listenUntilReplayEnds(Protocol p) {
  std::vector<Decoded> out;
  out.reserve(4096);
  pulse::PulsePairDecoder d(formatOf(p));
  std::uint64_t lockTime = 0;
  while (!board::replayFinished()) {
    const auto length = static_cast<unsigned>(pulse::pulseIn(0, board::LOW, 1000000));
    const pulse::FrameState before = d.state;
    const pulse::FrameState now = pulse::feedPulse(d, length);
    if (before == pulse::FrameState::SeekingLock && now == pulse::FrameState::Reading)
      lockTime = board::replayTime();
    if (now == pulse::FrameState::Complete) out.push_back({lockTime, valueOf(p, d.bits)});
    if (pulse::isFinished(now)) d = pulse::PulsePairDecoder(formatOf(p));
  }
  return out;
}

int matchedInOrder(const std::vector<std::uint64_t>& sent, const std::vector<std::uint64_t>& decoded) {
  int matched = 0;
  std::size_t next = 0;
  for (std::uint64_t v : decoded) {
    std::size_t k = next;
    while (k < sent.size() && sent[k] != v) ++k;
    if (k < sent.size()) {
      ++matched;
      next = k + 1;
    }
  }
  return matched;
}

}  // namespace bench
