// Nexus-family temperature/humidity sensor frame.
//
//   IIIIIIII B Z CC TTTTTTTTTTTT FFFF HHHHHHHH     one letter per bit, 36
//
//   I  id, 8 bits          B  battery OK      Z  always 0
//   C  channel, 2 bits (0 for channel 1)
//   T  temperature, 12 bits, two's complement, tenths of a degree C
//   F  1111                H  humidity, 8 bits, percent (0 without)
//
// Pulse distance: a HIGH mark of about 500 us before each LOW gap; a gap of
// about 1000 us is 0, 2000 us is 1; a LOW sync of about 4000 us opens each
// of the 12 repeats.
#pragma once

#include "protocols/frame_layout.h"
#include "pulse/signal_format.h"

namespace protocols {

constexpr pulse::SignalFormat kNexusFrame{
    pulse::Modulation::PulseDistance,
    36,            // bits
    {3500, 4500},  // sync
    {750, 1250},   // 0 gap
    {1750, 2250},  // 1 gap
    {350, 650},    // mark
};

constexpr FrameField kNexusFields[] = {
    {"id", "ID", 8, false, "id", "id", "", -1, 0, true},
    {"battery_ok", "BATTERY", 1, false, "battery ok", "battery", ""},
    {"zero", "ZERO", 1, false, nullptr, nullptr, ""},
    {"channel", "CHANNEL", 2, false, "channel", "channel", ""},
    {"temperature", "TEMP", 12, false, "temperature", "", " C", -1, 1, false, true},
    {"constant", "F", 4, false, nullptr, nullptr, ""},
    {"humidity", "HUMIDITY", 8, false, "humidity", "humidity", " %"},
};
constexpr FrameLayout kNexusLayout{kNexusFields, 7};

}  // namespace protocols
