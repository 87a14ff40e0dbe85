// The board layer: the GPIO calls the programs make, in wiringPi's names and
// pin numbering, and the monotonic microsecond clock the pulse timer reads.
//
// Behind it sits one backend, chosen by wiringPiSetup():
//   - replay, when GPIO_REPLAY=FILE is set: every pin reads a line that plays
//     an OOK pulse-data file (see pulse_file.h). GPIO_REPLAY_CLOCK=virtual
//     runs it on a virtual clock; the default, real, on the monotonic clock.
//   - none otherwise: wiringPiSetup() returns -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpio/pulse_file.h"

namespace board {

constexpr int LOW = 0;
constexpr int HIGH = 1;
constexpr int INPUT = 0;

// On the virtual clock every clock read moves time on by this much.
constexpr std::uint64_t kVirtualPollMicros = 1;

enum class ReplayClock { Real, Virtual };

// Why the latest wiringPiSetup() returned -1.
enum class SetupError {
  None,
  NoBackend,  // no replay asked for and no GPIO hardware backend built in
  BadReplay,  // GPIO_REPLAY or GPIO_REPLAY_CLOCK is unusable
};

// Chooses and starts the backend. Returns 0, or -1 with setupError() and
// setupErrorMessage() saying why. A replay's time 0 is this call.
int wiringPiSetup();
SetupError setupError();
const std::string& setupErrorMessage();

void pinMode(int pin, int mode);
int digitalRead(int pin);
void delay(unsigned milliseconds);

// Monotonic microseconds; on the virtual clock each read advances time.
std::uint64_t micros();

// Called once, from a level read, when a replay has played to its end.
// Without a handler the line stays HIGH after the end.
using ReplayEndHandler = void (*)();
void onReplayEnd(ReplayEndHandler handler);

// Starts a replay of `pulses` directly, as wiringPiSetup() does for
// GPIO_REPLAY; for tests.
void startReplay(const std::vector<PulsePair>& pulses, ReplayClock clock);

// Where the replay is now, in us since its start.
std::uint64_t replayTime();

// Text for --help: the environment variables this layer reads.
const char* environmentHelp();

}  // namespace board
