/*
 * Feeds timed LOW pulses to a decoder until its attempt ends or a hook stops it.
 */
#include "pulse/listen.h"

#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace pulse {

FrameState listenForFrame(int pin, FrameDecoder& decoder, ListenHooks& hooks) {
  board::listenFromNow();
  for (;;) {
    const auto length = static_cast<unsigned>(pulseIn(pin, board::LOW, kReceiverTimeoutMicros));
    hooks.timed(length);
    const FrameState before = decoder.state;
    const FrameState now = decoder.feedLow(length);
    // The hook is called first, so it also sees the finishing pulse.
    if (!hooks.pulse(decoder, before) || isFinished(now)) return now;
  }
}

}  // namespace pulse
