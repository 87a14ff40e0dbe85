// Edge timing on a replay: the recording's own edge times, handed out as a
// kernel hands out edge events, on the replay's clock. On the virtual clock
// waiting for an edge moves time on to it (or to the deadline); on the real
// clock it sleeps until then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpio/edge_source.h"
#include "gpio/replay_clock.h"
#include "gpio/replay_line.h"

namespace board {

class ReplayEdges : public EdgeSource {
 public:
  // `ended` is called, once, when a wait would go past the recording's last
  // edge, with the clock at that edge; when it returns, the line stays HIGH
  // for ever.
  ReplayEdges(ReplayLine& line, ReplayClockState& clock, void (*ended)())
      : line_(&line), clock_(&clock), ended_(ended) {}

  bool next(std::uint64_t deadline, Edge& edge) override;
  std::uint64_t now() override;
  void listenFromNow() override;

 private:
  void waitUntil(std::uint64_t nanos);

  ReplayLine* line_;
  ReplayClockState* clock_;
  void (*ended_)();
  std::size_t index_ = 0;  // next edge to hand out
  bool endReported_ = false;
};

}  // namespace board
