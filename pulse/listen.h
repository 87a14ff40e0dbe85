// The receivers' listening: one attempt at a frame off the pin, its LOW
// pulses timed by pulseIn and pushed into a frame decoder. thermowatch,
// codecatch and the benchmarks listen through this one loop.
#pragma once

#include "pulse/frame_decoder.h"

namespace pulse {

class ListenHooks {
 public:
  virtual ~ListenHooks() = default;
  // After each pulse the timer returned (at least once a second), with the
  // decoder's state before it. False stops listening where it is.
  virtual bool pulse(const FrameDecoder& decoder, FrameState before) = 0;
  // Each length the timer returned (0 a timeout), before the decoder takes
  // it: other decoders may read the same pulses.
  virtual void timed(unsigned) {}
};

// Marks the start of the attempt (board::listenFromNow: nothing the line
// did before is heard), then times pulses with pulseIn(pin, LOW,
// kReceiverTimeoutMicros) into `decoder`, with no time limit, until the
// attempt ends or `hooks` stops it. Returns the decoder's state.
FrameState listenForFrame(int pin, FrameDecoder& decoder, ListenHooks& hooks);

}  // namespace pulse
