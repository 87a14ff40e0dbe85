// Nexus-family temperature/humidity sensor frame (Nexus-TH, FreeTec
// NC-7345, Technoline TX9116, Solight TE82S, TFA 30.3209, Alecto WS-1050).
//
//   IIIIIIII B Z CC TTTTTTTTTTTT FFFF HHHHHHHH     one letter per bit, 36
//
//   I  id, 8 bits (a new one at each battery change)
//   B  battery OK          Z  always 0 (not checked)
//   C  channel, 2 bits, 0 for channel 1: shown and sent as 1..4
//   T  temperature, 12 bits, two's complement, tenths of a degree C;
//      refused outside -50.0..70.0
//   F  1111, refused otherwise
//   H  humidity, 8 bits, percent (0 on models without it); refused over 100
//
// Pulse distance: a HIGH mark of about 500 us before each LOW gap; a gap of
// about 1000 us is 0, 2000 us is 1; a LOW sync of about 4000 us opens each
// of the 12 repeats, sent back to back. No checksum: a reading counts once
// two repeats in a row agree.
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
    sentAs({"battery_ok", "BATTERY", 1, true, "battery ok", "battery", ""}, 1),
    {"zero", nullptr, 1, false, nullptr, nullptr, ""},
    offsetBy({"channel", "CHANNEL", 2, false, "channel", "channel", ""}, 1),
    validIn({"temperature", "TEMPERATURE", 12, false, "temperature", "", " C", -1, 1, false, true, "temperature",
             "\u00b0C"},
            -500, 700),
    sentAs(validIn({"constant", nullptr, 4, false, nullptr, nullptr, ""}, 15, 15), 15),
    validIn({"humidity", "HUMIDITY", 8, false, "humidity", "humidity", " %", -1, 0, false, false, "humidity", "%"}, 0,
            100),
};
// pulsegen's item: nexus:ID,CHANNEL,TEMPERATURE,HUMIDITY[,BATTERY].
constexpr unsigned char kNexusItem[] = {0, 3, 4, 6, 1};
constexpr FrameLayout kNexusLayout{kNexusFields, 7, kNexusItem, 5};

// Repeats a sensor sends, and how many in a row must agree.
constexpr unsigned kNexusRepeats = 12;
constexpr unsigned kNexusConfirmations = 2;

}  // namespace protocols
