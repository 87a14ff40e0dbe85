#include "pulsecap/receiver_pulses.h"

namespace pulsecap {

PolledPulses::PolledPulses(int level, std::uint64_t now)
    : low_(level == 0), reference_(now), lowStart_(now), lowLatest_(now) {}

void PolledPulses::poll(int level, std::uint64_t now, std::vector<Pulse>& out) {
  if (level == 0) {
    if (!low_ || restart_) {
      low_ = true;
      restart_ = false;
      lowStart_ = now;
    }
    lowLatest_ = now;
  } else if (low_) {
    low_ = false;
    out.push_back({static_cast<unsigned>(lowLatest_ - lowStart_), now});
    reference_ = now;
    return;
  }
  // Strict, as pulseIn's: an elapsed time equal to the timeout goes on.
  if (now - reference_ > kReceiverTimeoutMicros) {
    out.push_back({0, now});
    reference_ = now;
    restart_ = low_;
  }
}

EdgePulses::EdgePulses(int level, std::uint64_t now)
    : level_(level), since_(now), deadline_(now + kReceiverTimeoutMicros * 1000), start_(now) {}

void EdgePulses::timeoutsBefore(std::uint64_t t, std::vector<Pulse>& out) {
  while (t > deadline_) {
    out.push_back({0, (deadline_ - start_) / 1000});
    // As a poll would, the next call times what is left from just past it.
    if (level_ == 0) since_ = deadline_ + 1;
    deadline_ = deadline_ + 1 + kReceiverTimeoutMicros * 1000;
  }
}

void EdgePulses::edge(const board::Edge& e, std::vector<Pulse>& out) {
  timeoutsBefore(e.nanos, out);
  const bool lost = board::lostEdges(e, level_) > 0;
  const int was = level_;
  const std::uint64_t began = since_;
  level_ = e.level;
  since_ = e.nanos;
  if (lost) {
    out.push_back({0, (e.nanos - start_) / 1000});
  } else if (was == 0) {
    out.push_back({static_cast<unsigned>((e.nanos - began + 500) / 1000), (e.nanos - start_) / 1000});
  } else {
    return;  // a fall: the pulse begins, within the same call of the timer
  }
  deadline_ = e.nanos + kReceiverTimeoutMicros * 1000;
}

void EdgePulses::tick(std::uint64_t now, std::vector<Pulse>& out) { timeoutsBefore(now, out); }

}  // namespace pulsecap
