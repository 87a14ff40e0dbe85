// EV1527 remote frame (and PT2262-style coders alike): rc-switch's
// protocol 1 at 24 bits (rcswitch.h), its code read as the chip lays it out.
//
//   IIIIIIIIIIIIIIIIIIII DDDD          one letter per bit, 24
//
//   I  the remote's id, 20 bits      D  its 4 data bits (the key pressed)
//
// Pulse width over a period of 4 T, T = 350 us: a 0 is a HIGH of 1 T and a
// LOW of 3 T, a 1 a HIGH of 3 T and a LOW of 1 T; the sync, a HIGH of 1 T
// and a LOW of 31 T, opens each repeat.
#pragma once

#include "protocols/frame_layout.h"
#include "protocols/rcswitch.h"
#include "pulse/signal_format.h"

namespace protocols {

constexpr pulse::SignalFormat kEv1527Frame = rcSwitchFormat(kRcSwitchTable[0], 24);

constexpr FrameField kEv1527Fields[] = {
    {"id", "ID", 20, false, "id", "id", "", -1, 0, true},
    {"data", "DATA", 4, false, "data", "data", ""},
};
// The code over both: pulsegen's item gives it.
constexpr FrameField kEv1527Code{"code", "CODE", 24, false, "code", "code", ""};
constexpr FrameLayout kEv1527Layout{kEv1527Fields, 2, nullptr, 0, &kEv1527Code};

}  // namespace protocols
