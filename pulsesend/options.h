// pulsesend's command line: the pin, the items in the order they are sent,
// and how to send them. Read whole before anything is opened; a bad one is
// reported with the reason, in the words of the usage error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pulsesend {

// The longest --gap, in ms: an hour.
constexpr std::uint64_t kMaxGapMillis = 3600u * 1000u;
// The most items one command sends: each is planned (and its memory locked)
// before the first edge, so that their number bounds the memory.
constexpr std::size_t kMaxItems = 1000;

struct Options {
  int pin = 0;               // wiringPi numbering, whichever the command line used
  bool pinGivenAsBcm = false;  // by --bcm or GPIO_PIN_NUMBERING=bcm
  std::vector<std::string> items;
  unsigned repeat = 1;       // each frame this many times, when repeatGiven
  bool repeatGiven = false;  // else each protocol's own number of repeats
  std::uint64_t gapMillis = 0;  // LOW between items, beyond each frame's own gap
  bool verbose = false;
  // The longest HIGH the send may hold, in us, when --max-high gives it.
  std::uint64_t maxHighMicros = 0;
  bool maxHighGiven = false;
};

enum class Command { Send, Help, Version, Bad };

// Reads the arguments after argv[0]. Bad, with `error`, when they cannot
// be used: among them a pin that is not a wiringPi pin of the 40-pin header.
// The pin is a wiringPi pin number, or a BCM GPIO number after --bcm (then
// given as its value, no PIN before the items) or with `pinNumbering`
// "bcm" (GPIO_PIN_NUMBERING, which pulsesend alone reads: the receivers
// take wiringPi pin numbers; null or empty: wiringPi's).
Command readOptions(int argc, char** argv, Options& options, std::string& error,
                    const char* pinNumbering = nullptr);

}  // namespace pulsesend
