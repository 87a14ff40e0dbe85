// Checks of a send planned whole, before the line is opened: no HIGH on the
// line longer than a transmitter would ever key its carrier for unless asked
// for, and a word for each frame that PULSE_SCALE takes out of the windows
// its protocol is read in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pulsesend/options.h"
#include "pulsesend/send_plan.h"

namespace pulsesend {

// The longest HIGH any protocol's frame holds on the line, at its nominal
// lengths, in us: the sync of rc-switch's inverted protocol 6.
std::uint64_t longestProtocolHigh();

// The longest HIGH a send may hold without --max-high: the longest any
// protocol's frame holds, times `pulseScale` when that stretches it.
std::uint64_t defaultMaxHigh(double pulseScale);

// False with `error` for the first HIGH of `plan` (items joined as they go
// on the line) longer than `maxHighMicros`, naming the item it starts in.
bool checkLongestHigh(const SendPlan& plan, std::uint64_t maxHighMicros, bool optionGiven, std::string& error);

// For each frame item of `options` whose spans PULSE_SCALE moves out of a
// window of its protocol that the nominal span fits: "'remote:1' at
// PULSE_SCALE=0.96: its lock of 2640 us is outside the 2700..2800 us
// window a receiver reads it in". None when the scale is 1.
std::vector<std::string> scaleWarnings(const Options& options, double pulseScale);

}  // namespace pulsesend
