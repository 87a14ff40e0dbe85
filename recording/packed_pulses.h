// A recording held in memory, packed: each length a variable-length number
// of 7 bits a byte, its ";lost" marks and packet starts in the low bits.
// A receiver's pulses take two bytes a length, less than their lines in a
// file, so that a recording read through once (to refuse a bad one before
// anything listens) can be played from what was read instead of read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recording/pulse_reader.h"

namespace recording {

class PackedPulses : public PulseReader {
 public:
  // Appends a pulse, and whether it opens a packet.
  void add(const PulsePair& pair, bool startsPacket);
  // Room for `bytes` (taken from the system as it is filled).
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  // The bytes held.
  std::size_t bytes() const { return bytes_.size(); }
  // Frees what is held (a recording found too long to keep).
  void clear();

  // The pulses in the order added, from the first; false after the last.
  bool next(PulsePair& pair) override;

 private:
  void put(std::uint64_t value);
  std::uint64_t get();

  std::string bytes_;
  std::size_t at_ = 0;  // where next() reads
};

}  // namespace recording
