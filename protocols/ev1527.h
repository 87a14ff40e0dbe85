// EV1527 remote frame (and PT2262-style coders alike).
//
//   IIIIIIIIIIIIIIIIIIII DDDD          one letter per bit, 24
//
//   I  the remote's id, 20 bits      D  its 4 data bits (the key pressed)
//
// Pulse width over a period of 4 T, T = 350 us: a 0 is a HIGH of 1 T and a
// LOW of 3 T, a 1 a HIGH of 3 T and a LOW of 1 T; the sync, a HIGH of 1 T
// and a LOW of 31 T, opens each repeat. Windows +-30 % of T around each.
#pragma once

#include "protocols/frame_layout.h"
#include "pulse/signal_format.h"

namespace protocols {

constexpr pulse::SignalFormat kEv1527Frame{
    pulse::Modulation::PulseWidth,
    24,              // bits
    {10745, 10955},  // sync LOW, 31 T
    {245, 455},      // short LOW, 1 T
    {945, 1155},     // long LOW, 3 T
    {245, 455},      // short HIGH, 1 T
    {945, 1155},     // long HIGH, 3 T
};

constexpr FrameField kEv1527Fields[] = {
    {"id", "ID", 20, false, "id", "id", "", -1, 0, true},
    {"data", "DATA", 4, false, "data", "data", ""},
};
constexpr FrameLayout kEv1527Layout{kEv1527Fields, 2};

}  // namespace protocols
