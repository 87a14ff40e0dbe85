/*
 * Decodes LOW pulse lengths into frame bits, one attempt after another, either from an array or
 * live from the replayed line. It also makes random frames to send and counts how many sent values
 * come back in order.
 */
#include "bench/frame_decoding.h"

#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace bench {

std::vector<std::uint64_t> decodeStream(const protocols::Protocol& p, const std::vector<unsigned>& lengths) {
  std::vector<std::uint64_t> values;
  std::size_t at = 0;
  while (at < lengths.size()) {
    const pulse::FrameOutcome o =
        pulse::decodePulsePairs(p.format, lengths.data() + at, lengths.size() - at);
    if (o.state == pulse::FrameState::Complete) values.push_back(o.bits);
    at += o.consumed;
    // An unfinished attempt was already offered every length left, so no later one could complete.
    if (!pulse::isFinished(o.state)) break;
  }
  return values;
}

std::vector<Decoded> listenUntilReplayEnds(const protocols::Protocol& p) {
  std::vector<Decoded> out;
  out.reserve(4096);
  pulse::PulsePairDecoder d(p.format);
  std::uint64_t lockTime = 0;
  while (!board::replayFinished()) {
    const auto length = static_cast<unsigned>(pulse::pulseIn(0, board::LOW, pulse::kReceiverTimeoutMicros));
    const pulse::FrameState before = d.state;
    const pulse::FrameState now = pulse::feedPulse(d, length);
    if (before == pulse::FrameState::SeekingLock && now == pulse::FrameState::Reading)
      lockTime = board::replayTime();
    // The bits must be read before the decoder is replaced below.
    if (now == pulse::FrameState::Complete) out.push_back({lockTime, d.bits});
    if (pulse::isFinished(now)) d = pulse::PulsePairDecoder(p.format);
  }
  return out;
}

int matchedInOrder(const std::vector<std::uint64_t>& sent, const std::vector<std::uint64_t>& decoded) {
  int matched = 0;
  std::size_t next = 0;
  for (std::uint64_t v : decoded) {
    // A decode without a match leaves next in place. Sent {5, 7, 5, 9} against decoded {5, 9, 7}
    // scores 2: matching 9 moves past 7.
    std::size_t k = next;
    while (k < sent.size() && sent[k] != v) ++k;
    if (k < sent.size()) {
      ++matched;
      next = k + 1;
    }
  }
  return matched;
}

RandomFrame randomFrame(const protocols::Protocol& p, std::mt19937& random) {
  std::vector<std::uint64_t> values;
  std::string item = std::string(p.name) + ":";
  for (std::size_t i = 0; i < p.layout.count; ++i) {
    // Stops at the first optional field, so the values are a prefix of the layout.
    if (p.layout.fields[i].optional) break;
    const std::uint64_t v = random() % (protocols::fieldMax(p.layout.fields[i]) + 1);
    item += (i ? "," : "") + std::to_string(v);
    values.push_back(v);
  }
  return {item, protocols::packFields(p.layout, values)};
}

}  // namespace bench
