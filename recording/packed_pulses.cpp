#include "recording/packed_pulses.h"

namespace recording {

void PackedPulses::put(std::uint64_t value) {
  while (value >= 0x80) {
    bytes_.push_back(static_cast<char>(0x80 | (value & 0x7f)));
    value >>= 7;
  }
  bytes_.push_back(static_cast<char>(value));
}

std::uint64_t PackedPulses::get() {
  std::uint64_t value = 0;
  for (unsigned shift = 0; at_ < bytes_.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes_[at_++]);
    value |= std::uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

void PackedPulses::add(const PulsePair& pair, bool startsPacket) {
  // The mark with its lost bit and the packet's start, the space with its
  // lost bit.
  put(std::uint64_t{pair.mark} << 2 | ((pair.lost & kLostInMark) != 0 ? 2u : 0u) | (startsPacket ? 1u : 0u));
  put(std::uint64_t{pair.space} << 1 | ((pair.lost & kLostInSpace) != 0 ? 1u : 0u));
}

void PackedPulses::clear() {
  std::string().swap(bytes_);
  at_ = 0;
}

bool PackedPulses::next(PulsePair& pair) {
  if (at_ >= bytes_.size()) return false;
  const std::uint64_t mark = get(), space = get();
  pair.mark = static_cast<std::uint32_t>(mark >> 2);
  pair.space = static_cast<std::uint32_t>(space >> 1);
  pair.lost = static_cast<std::uint8_t>(((mark & 2u) != 0 ? kLostInMark : 0) | ((space & 1u) != 0 ? kLostInSpace : 0));
  startsPacket_ = (mark & 1u) != 0;
  return true;
}

}  // namespace recording
