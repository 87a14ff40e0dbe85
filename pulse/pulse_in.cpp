#include "pulse/pulse_in.h"

#include "gpio/board.h"
#include "pulse/edge_pulse.h"
#include "pulse/pulse_timer.h"

namespace pulse {

int pulseIn(int pin, int level, int timeout) {
  if (board::EdgeSource* edges = board::edgeSource()) return pulseFromEdges(*edges, level, timeout);

  PulseTimer timer(level, timeout);
  timer.begin(board::micros());
  // One level read and one clock read a poll; the read that ends the pulse
  // is the last.
  while (!timer.read(board::digitalRead(pin)) && !timer.clock(board::micros())) {
  }
  return static_cast<int>(timer.result());
}

}  // namespace pulse
