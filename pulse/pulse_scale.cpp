#include "pulse/pulse_scale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace pulse {
namespace {

// Products such as 300 * 0.9 land a hair off the whole number they stand
// for: that hair must not widen the window by a microsecond.
constexpr double kHair = 1e-9;

}  // namespace

PulseWindow scaledWindow(PulseWindow w, double factor) {
  if (factor == 1.0) return w;
  // For example, 401 to 601 at 0.96 gives 384.96 and 576.96, hence 384 to 577.
  return PulseWindow{static_cast<unsigned>(std::floor(w.min * factor + kHair)),
                     static_cast<unsigned>(std::ceil(w.max * factor - kHair))};
}

SignalFormat scaledFormat(const SignalFormat& f, double factor) {
  SignalFormat s = f;
  // A {0, 0} window stays {0, 0}, so an unset syncHigh still reads as absent after scaling.
  for (PulseWindow* w : {&s.sync, &s.shortLow, &s.longLow, &s.shortHigh, &s.longHigh, &s.syncHigh}) *w = scaledWindow(*w, factor);
  return s;
}

bool parsePulseScale(const char* text, double& factor, std::string& error) {
  factor = 1.0;
  if (text == nullptr || *text == '\0') return true;
  // A plain decimal only (digits, one point, digits): no blank, sign,
  // exponent or hexadecimal, which strtod alone would take (' 1', '0x1p-1').
  bool digits = false, point = false, plain = true;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      digits = true;
    } else if (*c == '.' && !point) {
      point = true;
    } else {
      plain = false;
      break;
    }
  }
  char* end = nullptr;
  errno = 0;
  const double v = plain && digits ? std::strtod(text, &end) : 0;
  if (!plain || !digits || end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
      v < kMinPulseScale || v > kMaxPulseScale) {
    error = std::string("PULSE_SCALE: '") + text + "' is not a number from 0.5 to 2";
    return false;
  }
  factor = v;
  return true;
}

bool scaledByEnvironment(const SignalFormat& format, SignalFormat& scaled, std::string& error) {
  double factor = 1.0;
  if (!parsePulseScale(std::getenv("PULSE_SCALE"), factor, error)) return false;
  scaled = scaledFormat(format, factor);
  return true;
}

const cli::EnvironmentTable& pulseScaleVariable() {
  static const cli::EnvironmentTable row = {
      {"PULSE_SCALE", "FACTOR",
       "multiply every pulse window of the protocol (lock, short, long) by FACTOR, 0.5 to 2, for a "
       "transmitter whose clock runs off: 0.96 for one 4% fast (default 1)"},
  };
  return row;
}

}  // namespace pulse
