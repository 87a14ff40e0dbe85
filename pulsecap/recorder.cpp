#include "pulsecap/recorder.h"

#include <algorithm>
#include <ctime>

namespace pulsecap {

Recorder::Recorder(std::FILE* out, const std::vector<pulse::SignalFormat>& formats)
    : writer_(out), formats_(formats) {
  for (const pulse::SignalFormat& f : formats_) {
    live_.emplace_back(f);
    quiet_ = std::max<std::uint64_t>(quiet_, pulse::longestWindow(f));
  }
  frames_.assign(live_.size(), 0);
}

void Recorder::header(const std::string& source, const char* timing) {
  if (!writes_) return;
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%SZ", std::gmtime(&now));
  writer_.header({std::string("created ") + when,
                  "recorded by pulsecap from " + source + ", " + timing + " timing"});
}

void Recorder::span(int level, std::uint64_t us, bool lost) {
  if (level == 1) {
    mark_ += us;
    if (lost) lost_ |= recording::kLostInMark;
    return;
  }
  if (lost) lost_ |= recording::kLostInSpace;
  if (writes_) writer_.pulse(mark_, us, lost_);
  lostLines_ += lost_ != 0;
  mark_ = 0;
  ++pulses_;
  lost_ = 0;
  if (!writes_) return;
  if (us >= kQuietMicros) {
    writer_.endPacket();
    return;
  }
  // rtl_433 decodes each packet on its own, and takes up to 1200 lines of
  // one: a long packet ends where no frame can be under way, after a LOW
  // longer than every window of every protocol; without one, after the
  // longest LOW of its last kPacketTailLines lines, the gap between two
  // frames when they come closer than that LOW.
  if (us > quiet_) writer_.markEnd();
  if (writer_.packetLines() >= kPacketLines || writer_.packetMicros() >= kPacketMicros) {
    if (!writer_.endPacketAtMark() && writer_.packetLines() >= kPacketLines) {
      writer_.markEndAtLongestLow(kPacketTailLines);
      writer_.endPacketAtMark();
    }
  }
}

void Recorder::timed(const Pulse& p) {
  for (std::size_t k = 0; k < live_.size(); ++k) {
    pulse::FrameDecoder& d = live_[k];
    d.feedLow(p.length);
    if (d.state == pulse::FrameState::Complete) ++frames_[k];
    if (!pulse::isFinished(d.state)) continue;
    const bool opensNext = d.endOpensNext;
    d = d.next();
    if (opensNext) d.feedAgain(pulse::kLow, p.length);  // the LOW after a frame may be the next one's sync
  }
}

void Recorder::finish() {
  if (mark_ > 0) {
    if (writes_) writer_.pulse(mark_, 0, lost_);
    lostLines_ += lost_ != 0;
  }
  mark_ = 0;
  lost_ = 0;
  if (writes_) {
    writer_.endPacket();
    writer_.writeLost();
  }
}

}  // namespace pulsecap
