// Transmitters whose clock runs a few percent off: every window of a
// protocol scaled by one factor (PULSE_SCALE), both bounds, rounded outward
// to whole microseconds. The decoders stay as they are: only their windows'
// data changes.
#pragma once

#include <string>

#include "cli/environment_help.h"
#include "pulse/signal_format.h"

namespace pulse {

constexpr double kMinPulseScale = 0.5;
constexpr double kMaxPulseScale = 2.0;

// `window` with both bounds multiplied by `factor`: the lower one rounded
// down, the upper one up. A factor of exactly 1 leaves it unchanged.
PulseWindow scaledWindow(PulseWindow window, double factor);

// `format` with every window scaled: the one place a protocol's timings
// meet PULSE_SCALE.
SignalFormat scaledFormat(const SignalFormat& format, double factor);

// Reads a factor from `text`: unset (null) or empty is 1. Anything but a
// number from 0.5 to 2 returns false with `error` saying so.
bool parsePulseScale(const char* text, double& factor, std::string& error);

// `format` scaled by PULSE_SCALE from the environment, into `scaled`; false
// with `error` when PULSE_SCALE is unusable.
bool scaledByEnvironment(const SignalFormat& format, SignalFormat& scaled, std::string& error);

// PULSE_SCALE's row, as the receivers read it, for --help and the manual
// pages.
const cli::EnvironmentTable& pulseScaleVariable();

}  // namespace pulse
