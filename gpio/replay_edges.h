// Edge timing on a replay: the recording's own edge times, handed out as a
// kernel hands out edge events, on the clock it is handed, from the replay's
// time 0 on it. On the virtual clock waiting for an edge moves time on to it
// (or to the deadline); on the monotonic clock it sleeps until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "gpio/edge_source.h"
#include "gpio/clock.h"
#include "gpio/replay_line.h"

namespace board {

class ReplayEdges : public EdgeSource {
 public:
  // `ended` is called, once, when a wait would go past the recording's last
  // edge, with the clock at that edge; when it returns, the line stays HIGH
  // for ever. `originMicros` is the replay's time 0 on `clock`.
  ReplayEdges(ReplayLine& line, Clock& clock, std::uint64_t originMicros, std::function<void()> ended)
      : line_(&line), clock_(&clock), origin_(originMicros * 1000u), ended_(std::move(ended)) {}

  bool next(std::uint64_t deadline, Edge& edge) override;
  std::uint64_t now() override;
  void listenFromNow() override;

 private:
  void waitUntil(std::uint64_t nanos);

  ReplayLine* line_;
  Clock* clock_;
  std::uint64_t origin_;  // ns on the clock at the replay's time 0
  std::function<void()> ended_;
  std::size_t index_ = 0;  // next edge to hand out
  bool endReported_ = false;
};

}  // namespace board
