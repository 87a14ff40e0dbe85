#include "recording/ook_writer.h"

namespace recording {

std::string commentText(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

void OokWriter::header(const std::vector<std::string>& comments) {
  std::fputs(";pulse data\n;version 1\n;timescale 1us\n", out_);
  for (const std::string& c : comments) std::fprintf(out_, ";%s\n", commentText(c).c_str());
  flush();
}

void OokWriter::pulse(std::uint64_t mark, std::uint64_t space, std::uint8_t lost) {
  if (mark > kMaxPulseMicros) {
    // A HIGH over an hour is silence: its lines make packets of their own,
    // and what follows opens a new one, so that a frame after it is read
    // as the start of a packet.
    endPacket();
    for (; mark > kMaxPulseMicros; mark -= kMaxPulseMicros) packet_.emplace_back(kMaxPulseMicros, 0);
    endPacket();
  }
  if (lost != 0) {
    // The mark heads a packet of its own, where readers of the format look
    // for headers: the line it names opens the packet.
    endPacket();
    lost_ = lost;
  }
  if (space > kMaxPulseMicros) {
    // A LOW over an hour ends the packet as a gap does; the rest of it is a
    // packet of its own.
    packet_.emplace_back(mark, kMaxPulseMicros);
    endPacket();
    for (space -= kMaxPulseMicros; space > kMaxPulseMicros; space -= kMaxPulseMicros)
      packet_.emplace_back(0, kMaxPulseMicros);
    packet_.emplace_back(0, space);
    endPacket();
    return;
  }
  packet_.emplace_back(mark, space);
}

void OokWriter::endPacket() {
  if (packet_.empty()) return;
  if (lost_ & kLostInMark && lost_ & kLostInSpace)
    std::fputs(";lost mark space\n", out_);
  else if (lost_ & kLostInMark)
    std::fputs(";lost mark\n", out_);
  else if (lost_ & kLostInSpace)
    std::fputs(";lost space\n", out_);
  lost_ = 0;
  std::fprintf(out_, ";ook %zu pulses\n", packet_.size());
  for (const auto& line : packet_)
    std::fprintf(out_, "%llu %llu\n", static_cast<unsigned long long>(line.first),
                 static_cast<unsigned long long>(line.second));
  std::fputs(";end\n", out_);
  packet_.clear();
  ++packets_;
  flush();
}

void OokWriter::flush() {
  if (failed_) return;
  if (std::fflush(out_) != 0 || std::ferror(out_)) {
    failed_ = true;
    error_ = errno;
  }
}

}  // namespace recording
