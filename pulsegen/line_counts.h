// The line counts of pulsegen's long packets, told before they are
// written: the recording is made again from its start into a writer that
// counts lines and writes none, and the counts of the next long packets
// are kept, a window of them at a time. What is held stays the same
// however long the packets and however many; the waveform, being made from
// its seed, comes out the same each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "recording/ook_writer.h"

namespace pulsegen {

class LineCounts : public recording::PacketLines {
 public:
  // `make` writes the whole recording into the writer it is given.
  using Make = std::function<void(recording::OokWriter&)>;
  LineCounts(Make make, std::size_t threshold, std::size_t window = 65536)
      : make_(std::move(make)), threshold_(threshold), window_(window > 0 ? window : 1) {}

  bool linesOf(std::uint64_t packet, std::uint64_t& lines) override;

 private:
  Make make_;
  std::size_t threshold_, window_;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> counts_;  // packet, lines
};

}  // namespace pulsegen
