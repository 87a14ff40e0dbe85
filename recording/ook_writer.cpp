#include "recording/ook_writer.h"

#include "recording/whole_lines.h"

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
  std::string text = ";pulse data\n;version 1\n;timescale 1us\n";
  for (const std::string& c : comments) text += ";" + commentText(c) + "\n";
  emit(text, 0, 0, true);
}

void OokWriter::pulse(std::uint64_t mark, std::uint64_t space, std::uint8_t lost) {
  if (mark > kMaxPulseMicros) {
    // A HIGH over an hour is silence: its lines make packets of their own,
    // and what follows opens a new one, so that a frame after it is read
    // as the start of a packet.
    endPacket();
    for (; mark > kMaxPulseMicros; mark -= kMaxPulseMicros) addLine(kMaxPulseMicros, 0);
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
    addLine(mark, kMaxPulseMicros);
    endPacket();
    for (space -= kMaxPulseMicros; space > kMaxPulseMicros; space -= kMaxPulseMicros) addLine(0, kMaxPulseMicros);
    addLine(0, space);
    endPacket();
    return;
  }
  addLine(mark, space);
  packetMicros_ += mark + space;
}

void OokWriter::addLine(std::uint64_t mark, std::uint64_t space) {
  if (count_) {
    ++counted_;
    return;
  }
  packet_.emplace_back(mark, space);
  if (streamLines_ != nullptr && output_ == nullptr && packet_.size() >= streamThreshold_) writeHeld();
}

std::string OokWriter::lostText() {
  std::string text;
  if (lost_ & kLostInMark && lost_ & kLostInSpace)
    text += ";lost mark space\n";
  else if (lost_ & kLostInMark)
    text += ";lost mark\n";
  else if (lost_ & kLostInSpace)
    text += ";lost space\n";
  lost_ = 0;
  return text;
}

void OokWriter::writeHeld() {
  std::string text;
  if (streamed_ == 0) {
    if (!failed_ && !streamLines_->linesOf(packets_, streamTotal_)) {
      failed_ = true;
      error_ = EIO;
    }
    text = lostText() + ";ook " + std::to_string(streamTotal_) + " pulses\n";
  }
  for (const auto& line : packet_) text += std::to_string(line.first) + " " + std::to_string(line.second) + "\n";
  streamed_ += packet_.size();
  packet_.clear();
  emit(text, 0, 0, false);
}

void OokWriter::markEndAtLongestLow(std::size_t tail) {
  if (packet_.empty()) return;
  const std::size_t from = packet_.size() > tail ? packet_.size() - tail : 0;
  std::size_t longest = from;
  for (std::size_t i = from; i < packet_.size(); ++i)
    if (packet_[i].second >= packet_[longest].second) longest = i;
  endMark_ = longest + 1;
}

bool OokWriter::endPacketAtMark() {
  if (endMark_ == 0 || endMark_ > packet_.size()) return false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rest(packet_.begin() + static_cast<std::ptrdiff_t>(endMark_),
                                                            packet_.end());
  packet_.resize(endMark_);
  endPacket();
  // A line marked lost opens its packet: the rest holds none.
  packet_ = std::move(rest);
  for (const auto& line : packet_) packetMicros_ += line.first + line.second;
  return true;
}

void OokWriter::endPacket() {
  if (count_) {
    if (counted_ == 0) return;
    const std::uint64_t lines = counted_;
    counted_ = 0;
    packetMicros_ = 0;
    endMark_ = 0;
    if (!count_(packets_++, lines)) failed_ = true;
    return;
  }
  if (streamed_ > 0) {
    // The rest of a long packet, and its end.
    const std::uint64_t lines = streamed_ + packet_.size();
    std::string text;
    for (const auto& line : packet_) text += std::to_string(line.first) + " " + std::to_string(line.second) + "\n";
    text += ";end\n";
    packet_.clear();
    packetMicros_ = 0;
    endMark_ = 0;
    streamed_ = 0;
    ++packets_;
    if (lines != streamTotal_ && !failed_) {
      // Its first line told another count: the file would not read.
      failed_ = true;
      error_ = EIO;
      return;
    }
    emit(text, 0, 0, false);
    return;
  }
  if (packet_.empty()) return;
  std::string text = lostText();
  text += ";ook " + std::to_string(packet_.size()) + " pulses\n";
  std::uint64_t mark = 0;  // the packet's time but its last LOW
  for (const auto& line : packet_) {
    text += std::to_string(line.first) + " " + std::to_string(line.second) + "\n";
    mark += line.first + line.second;
  }
  text += ";end\n";
  const std::uint64_t space = packet_.back().second;
  packet_.clear();
  packetMicros_ = 0;
  endMark_ = 0;
  ++packets_;
  emit(text, mark - space, space, false);
}

void OokWriter::writeLost() {
  if (!lostPending_) return;
  std::string text;
  emit(text, 0, 0, true);
}

void OokWriter::emit(std::string& text, std::uint64_t mark, std::uint64_t space, bool wait) {
  if (output_ == nullptr) {
    // Flushed at once, in whole lines: a write cut short leaves the file at
    // its last whole line.
    if (failed_) return;
    int error = 0;
    if (!writeWholeLines(out_, text.data(), text.size(), error)) {
      failed_ = true;
      error_ = error;
    }
    return;
  }
  if (lostPending_) {
    // What was lost before opens what is written now, as one line marked
    // lost (lines of an hour of HIGH first, when it is longer).
    std::string lost;
    std::uint64_t m = lostMark_;
    if (m > kMaxPulseMicros) {
      std::uint64_t n = 0;
      std::string hours;
      for (; m > kMaxPulseMicros; m -= kMaxPulseMicros, ++n) hours += std::to_string(kMaxPulseMicros) + " 0\n";
      lost += ";ook " + std::to_string(n) + " pulses\n" + hours + ";end\n";
    }
    lost += ";lost mark space\n;ook 1 pulses\n" + std::to_string(m) + " " + std::to_string(lostSpace_) + "\n;end\n";
    text.insert(0, lost);
  }
  if (output_->take(text, wait)) {
    lostPending_ = false;
    lostMark_ = lostSpace_ = 0;
    return;
  }
  // No room: the packet is lost, and its time kept as lost.
  lostMark_ += lostSpace_ + mark;
  lostSpace_ = space;
  lostMicrosTotal_ += mark + space;
  ++lostPackets_;
  lostPending_ = true;
}

}  // namespace recording
