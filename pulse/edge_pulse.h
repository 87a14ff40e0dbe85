// The pulse timer on a line read by its edges (GPIO_TIMING=edge): the
// length of the next pulse at a level, from the times the edges happened.
#pragma once

#include "gpio/edge_source.h"

namespace pulse {

// As pulseIn: waits for the line to be at `level`, then returns how long it
// stayed there, in us, or 0 when `timeout` us passed first. The timeout,
// shared by the wait and the pulse and strict, counts from the later of now
// and the end of the previous pulse returned. A line already at `level` is
// timed from the moment listening began (listenFromNow) or from where the
// previous call left off, as a poll would from its first read.
//
// A lost edge never gives a wrong length: when the source reports events
// lost, or two events in a row leave the line at one level (two edges the
// kernel could not tell apart), the pulse that spans the loss returns 0,
// which fits no class, and the losses are counted.
//
// The rule is pulseIn's own (PulseTimer, pulse_timer.h), fed the edges.
int pulseFromEdges(board::EdgeSource& source, int level, int timeout);

}  // namespace pulse
