#include "gpio/replay_line.h"

#include <algorithm>

namespace board {
namespace {
// Edges read ahead of the slower reader before the level reader is moved on.
constexpr std::size_t kHeldEdges = 4096;
}

ReplayLine::ReplayLine(recording::PulseReader& pulses, bool byLevel) : pulses_(&pulses), byLevel_(byLevel) {
  advance(0);  // a recording that starts LOW has its first edge at 0
}

bool ReplayLine::fetch() {
  if (readToEnd_) return false;
  recording::PulsePair p{};
  if (!pulses_->next(p)) {
    readToEnd_ = true;
    error_ = pulses_->error();
    length_ = t_;
    return false;
  }
  const std::uint64_t mark = p.mark, space = p.space;
  if (!byLevel_ || p.lost == 0) {
    push(t_ + mark, (p.lost & recording::kLostInMark) ? 1 : 0);
    push(t_ + mark + space, (p.lost & recording::kLostInSpace) ? 1 : 0);
  } else {
    // By level: a lost MARK holds a short LOW between two HIGHs, a lost
    // SPACE ends in a short LOW after a HIGH; each edge keeps its parity.
    std::uint64_t at = t_;
    const std::uint64_t inMark = (p.lost & recording::kLostInMark) ? std::min(kLostPulseMicros, mark / 3) : 0;
    const std::uint64_t inSpace = (p.lost & recording::kLostInSpace) ? std::min(kLostPulseMicros, space) : 0;
    if (inMark > 0) {
      push(at + mark - 2 * inMark);
      push(at + mark - inMark);
    }
    if (inSpace > 0) {
      push(at + mark + space - inSpace);
    } else {
      push(at + mark);
    }
    push(at + mark + space);
  }
  t_ += mark + space;
  return true;
}

bool ReplayLine::edge(std::size_t i, std::uint64_t& time, std::uint32_t& lost) {
  if (i < base_) i = base_;
  while (i >= base_ + changes_.size())
    if (!fetch()) return false;
  const Change& c = changes_[i - base_];
  time = c.time;
  lost = c.lost;
  return true;
}

void ReplayLine::release(std::size_t i) {
  edgesRead_ = true;
  released_ = std::max(released_, i);
  trim();
}

void ReplayLine::trim() {
  // Edges are kept from the first one a reader in use still needs. A
  // level reader that lags far behind the edge reader is at the clock,
  // which is past every edge handed out: it is moved on.
  const bool levelRead = reads_ > 0;
  std::size_t keep = levelRead ? cursor_ : 0;
  if (edgesRead_) {
    if (levelRead && cursor_ < released_ && released_ - cursor_ > kHeldEdges) {
      cursor_ = released_;
      level_ = (cursor_ & 1u) ? 0 : 1;
      std::uint64_t time = 0;
      std::uint32_t lost = 0;
      nextEdge_ = edge(cursor_, time, lost) ? time : std::numeric_limits<std::uint64_t>::max();
    }
    keep = levelRead ? std::min(released_, cursor_) : released_;
  }
  while (base_ < keep && !changes_.empty()) {
    changes_.pop_front();
    ++base_;
  }
}

void ReplayLine::advance(std::uint64_t t) {
  std::uint64_t time = 0;
  std::uint32_t lost = 0;
  bool more;
  while ((more = edge(cursor_, time, lost)) && t >= time) ++cursor_;
  nextEdge_ = more ? time : std::numeric_limits<std::uint64_t>::max();
  // Edges alternate: end of a MARK (the line falls), end of a SPACE (it
  // rises). After an even number of edges the line is HIGH.
  level_ = (cursor_ & 1u) ? 0 : 1;
  ended_ = !more;
  trim();
}

}  // namespace board
