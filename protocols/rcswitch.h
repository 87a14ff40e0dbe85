// rc-switch's protocol table (EV1527, PT2262 and their kin: remotes, wall
// switches, door/window contacts, PIR sensors, doorbells), as data.
//
//   CCCC...C            the code, 24 bits (12 to 32 as a variant), first
//                       bit first
//
// Each protocol has a base period T and three pulses of it, each a HIGH of
// h T and a LOW of l T: the sync, a 0 and a 1. A frame is the sync, then a
// pulse a bit; the sender repeats it back to back, the sync between
// repeats. Inverted protocols swap the levels on the line.
//
//   protocol    T      sync      0        1       inverted
//   1         350 us   1, 31    1, 3     3, 1                (EV1527)
//   2         650 us   1, 10    1, 2     2, 1
//   3         100 us  30, 71    4, 11    9, 6
//   4         380 us   1, 6     1, 3     3, 1
//   5         500 us   6, 14    1, 2     2, 1
//   6         450 us  23, 1     1, 2     2, 1      yes       (HT6P20B)
//
// The receivers' windows are each nominal width n T widened by 12 % of T
// and 5 % of n T either side: narrow enough that no protocol's windows take
// another's frames (protocol 1's 1 T and 3 T against protocol 6's 1 T and
// 2 T, protocol 3's 4 T and 6 T against protocol 5's 1 T), wide enough for
// a sender's own jitter; a clock further off takes PULSE_SCALE.
#pragma once

#include <cstdint>

#include "protocols/frame_layout.h"
#include "pulse/signal_format.h"

namespace protocols {

struct RcSwitchPulse {
  unsigned high, low;  // in T
};

struct RcSwitchTiming {
  unsigned period;  // T, us
  RcSwitchPulse sync, zero, one;
  bool inverted;
};

constexpr RcSwitchTiming kRcSwitchTable[] = {
    {350, {1, 31}, {1, 3}, {3, 1}, false},  {650, {1, 10}, {1, 2}, {2, 1}, false},
    {100, {30, 71}, {4, 11}, {9, 6}, false}, {380, {1, 6}, {1, 3}, {3, 1}, false},
    {500, {6, 14}, {1, 2}, {2, 1}, false},  {450, {23, 1}, {1, 2}, {2, 1}, true},
};
constexpr unsigned kRcSwitchProtocols = sizeof kRcSwitchTable / sizeof kRcSwitchTable[0];

constexpr unsigned kRcSwitchBits = 24;                   // by default
constexpr unsigned kRcSwitchMinBits = 12, kRcSwitchMaxBits = 32;  // as a variant
constexpr unsigned kRcSwitchRepeats = 10;                // rc-switch's default repeat

// The window around `factor` T.
constexpr pulse::PulseWindow rcSwitchWindow(unsigned period, unsigned factor) {
  const unsigned nominal = factor * period;
  const unsigned slack = (12 * period + 5 * nominal) / 100;
  return {nominal - slack, nominal + slack};
}

// The signal format of a table entry: a pulse width format, its bits'
// HIGHs and LOWs classed short or long, the sync's HIGH required before its
// LOW. Where the sync's LOW is as short as a bit's (protocol 6) the sync's
// HIGH tells it apart.
constexpr pulse::SignalFormat rcSwitchFormat(const RcSwitchTiming& t, unsigned bits) {
  return pulse::SignalFormat{pulse::Modulation::PulseWidth,
                             bits,
                             rcSwitchWindow(t.period, t.sync.low),
                             rcSwitchWindow(t.period, t.one.low),
                             rcSwitchWindow(t.period, t.zero.low),
                             rcSwitchWindow(t.period, t.zero.high),
                             rcSwitchWindow(t.period, t.one.high),
                             t.inverted,
                             rcSwitchWindow(t.period, t.sync.high)};
}

// The code, the whole frame: a 24-bit layout; variants have their own.
constexpr FrameField kRcSwitchCode{"code", "CODE", kRcSwitchBits, false, "code", "code", "", -1, 0, true};
constexpr FrameLayout kRcSwitchLayout{&kRcSwitchCode, 1};

}  // namespace protocols
