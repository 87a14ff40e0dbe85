#include "recording/ook_writer.h"

namespace recording {

void OokWriter::header(const std::vector<std::string>& comments) {
  std::fputs(";pulse data\n;version 1\n;timescale 1us\n", out_);
  for (const std::string& c : comments) std::fprintf(out_, ";%s\n", c.c_str());
  flush();
}

void OokWriter::pulse(std::uint64_t mark, std::uint64_t space) {
  for (; mark > kMaxPulseMicros; mark -= kMaxPulseMicros) packet_.emplace_back(kMaxPulseMicros, 0);
  for (; space > kMaxPulseMicros; space -= kMaxPulseMicros) {
    packet_.emplace_back(mark, kMaxPulseMicros);
    mark = 0;
  }
  packet_.emplace_back(mark, space);
}

void OokWriter::endPacket() {
  if (packet_.empty()) return;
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
  if (std::fflush(out_) != 0 || std::ferror(out_)) failed_ = true;
}

}  // namespace recording
