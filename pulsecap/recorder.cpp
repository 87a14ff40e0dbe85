#include "pulsecap/recorder.h"

#include <ctime>

namespace pulsecap {

Recorder::Recorder(std::FILE* out, const std::vector<pulse::SignalFormat>& formats)
    : writer_(out), formats_(formats) {
  for (const pulse::SignalFormat& f : formats_) live_.emplace_back(f);
  frames_.assign(live_.size(), 0);
}

void Recorder::header(const std::string& source, const char* timing) {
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
  writer_.pulse(mark_, us, lost_);
  lostLines_ += lost_ != 0;
  mark_ = 0;
  ++pulses_;
  lost_ = 0;
  if (us >= 100000 || writer_.packetLines() >= 1024) writer_.endPacket();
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
    writer_.pulse(mark_, 0, lost_);
    lostLines_ += lost_ != 0;
  }
  mark_ = 0;
  lost_ = 0;
  writer_.endPacket();
}

}  // namespace pulsecap
