#include "gpio/board.h"

#include <errno.h>  // program_invocation_short_name

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "gpio/backend_choice.h"
#include "gpio/chardev_line.h"
#include "gpio/header_pins.h"
#include "gpio/replay_line.h"
#ifdef RADIO433_HAVE_WIRINGPI
#include "gpio/wiringpi_line.h"
#endif

namespace board {
namespace {

#ifdef RADIO433_HAVE_WIRINGPI
constexpr bool kWiringPiBuilt = true;
#else
constexpr bool kWiringPiBuilt = false;
#endif

struct State {
  Backend backend = Backend::None;
  bool virtualClock = false;  // a replay on the virtual clock: checked on every clock read
  ReplayLine line;
  ChardevLine chardev;
  std::uint64_t virtualNow = 0;  // us, virtual clock
  std::uint64_t realStart = 0;   // monotonic us at the replay's time 0
  ReplayEndHandler onEnd = nullptr;
  bool endSeen = false;      // a level read has found the recording over
  bool endReported = false;
  SetupError error = SetupError::None;
  std::string errorMessage;
};

State g;

std::uint64_t monotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

int fail(SetupError error, std::string message) {
  g.backend = Backend::None;
  g.virtualClock = false;
  g.error = error;
  g.errorMessage = std::move(message);
  return -1;
}

void replayEnded() {
  if (g.endReported) return;
  g.endReported = true;
  if (g.onEnd) g.onEnd();
}

}  // namespace

void startReplay(const std::vector<PulsePair>& pulses, ReplayClock clock) {
  g.backend = Backend::Replay;
  g.virtualClock = clock == ReplayClock::Virtual;
  g.line = ReplayLine(pulses);
  g.virtualNow = 0;
  g.realStart = monotonicMicros();
  g.endSeen = false;
  g.endReported = false;
  g.error = SetupError::None;
  g.errorMessage.clear();
}

namespace {

// GPIO_REPLAY_CLOCK, then the file: both checked before anything listens.
int setupReplay(const char* file) {
  ReplayClock clock = ReplayClock::Real;
  const char* clockName = std::getenv("GPIO_REPLAY_CLOCK");
  if (clockName != nullptr && *clockName != '\0') {
    if (std::strcmp(clockName, "virtual") == 0) {
      clock = ReplayClock::Virtual;
    } else if (std::strcmp(clockName, "real") != 0) {
      return fail(SetupError::BadSetting, std::string("GPIO_REPLAY_CLOCK: '") + clockName +
                                              "' is neither 'real' nor 'virtual'");
    }
  }
  std::vector<PulsePair> pulses;
  std::string error;
  if (!readPulseFile(file, pulses, error)) return fail(SetupError::BadSetting, "GPIO_REPLAY: " + error);
  startReplay(pulses, clock);
  return 0;
}

int setupChardev() {
  const char* chip = std::getenv("GPIO_CHIP");
  std::string error;
  if (!g.chardev.openChip(chip ? chip : "", error)) return fail(SetupError::Hardware, error);
  g.backend = Backend::Chardev;
  g.virtualClock = false;
  return 0;
}

int setupWiringPi() {
#ifdef RADIO433_HAVE_WIRINGPI
  if (wiringpi::setup() == -1)
    return fail(SetupError::Hardware,
                "wiringPiSetup failed: cannot reach the GPIO memory (run as root or in the gpio group)");
  g.backend = Backend::WiringPi;
  g.virtualClock = false;
  return 0;
#else
  return fail(SetupError::Hardware, "this build has no wiringPi support");
#endif
}

}  // namespace

int wiringPiSetup() {
  const char* replay = std::getenv("GPIO_REPLAY");
  const BackendChoice choice = chooseBackend(replay, std::getenv("GPIO_BACKEND"), kWiringPiBuilt,
                                             kWiringPiBuilt && namesRaspberryPi(boardModel()));
  switch (choice.backend) {
    case Backend::Replay:
      return setupReplay(replay);
    case Backend::Chardev:
      return setupChardev();
    case Backend::WiringPi:
      return setupWiringPi();
    case Backend::None:
      break;
  }
  return fail(choice.badSetting ? SetupError::BadSetting : SetupError::Hardware, choice.error);
}

SetupError setupError() { return g.error; }
const std::string& setupErrorMessage() { return g.errorMessage; }

int pinMode(int pin, int) {
  switch (g.backend) {
    case Backend::Chardev: {
      const int offset = headerLineOffset(pin);
      if (offset < 0)
        return fail(SetupError::Hardware, "pin " + std::to_string(pin) + " is not on the 40-pin header");
      std::string error;
      if (!g.chardev.requestInput(static_cast<unsigned>(offset), program_invocation_short_name,
                                  error))
        return fail(SetupError::Hardware, error);
      return 0;
    }
#ifdef RADIO433_HAVE_WIRINGPI
    case Backend::WiringPi:
      wiringpi::input(pin);
      return 0;
#endif
    default:
      return 0;  // the replayed line is an input whatever the mode
  }
}

std::uint64_t replayTime() {
  return g.virtualClock ? g.virtualNow : monotonicMicros() - g.realStart;
}

bool replayFinished() { return g.line.ended(); }
std::uint64_t replayReads() { return g.line.reads(); }

int digitalRead(int pin) {
  switch (g.backend) {
    case Backend::Replay: {
      // The first read after the end still returns the level (HIGH), so a
      // pulse that the recording's last edge closes is measured; the end is
      // reported at the next read, when the program would wait past it.
      const int level = g.line.levelAt(replayTime());
      if (g.line.ended()) {
        if (g.endSeen) replayEnded();
        g.endSeen = true;
      }
      return level;
    }
    case Backend::Chardev:
      return g.chardev.read();  // the one line pinMode requested
#ifdef RADIO433_HAVE_WIRINGPI
    case Backend::WiringPi:
      return wiringpi::read(pin);
#endif
    default:
      (void)pin;
      return LOW;
  }
}

std::uint64_t micros() {
  if (g.virtualClock) {
    const std::uint64_t now = g.virtualNow;
    g.virtualNow += kVirtualPollMicros;
    return now;
  }
  return monotonicMicros();
}

void delay(unsigned milliseconds) {
  if (g.virtualClock) {
    g.virtualNow += static_cast<std::uint64_t>(milliseconds) * 1000u;
    return;
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

void onReplayEnd(ReplayEndHandler handler) { g.onEnd = handler; }

const char* environmentHelp() {
  return "GPIO backends built in: "
#ifdef RADIO433_HAVE_WIRINGPI
         "wiringpi (on a Raspberry Pi), "
#endif
         "chardev (Linux GPIO character device), replay.\n"
         "\n"
         "Environment:\n"
         "  GPIO_BACKEND=NAME        'wiringpi' or 'chardev' instead of the default:\n"
         "                           wiringpi when built in and on a Raspberry Pi,\n"
         "                           else chardev\n"
         "  GPIO_CHIP=/dev/gpiochipN the chip for chardev, instead of the one found\n"
         "                           carrying the 40-pin header\n"
         "  GPIO_REPLAY=FILE         read the pin from a recording instead of a board:\n"
         "                           an OOK pulse-data file (as rtl_433 -w OOK:FILE writes),\n"
         "                           lines of \"MARK SPACE\" in us, HIGH then LOW\n"
         "  GPIO_REPLAY_CLOCK=CLOCK  'real' (default) plays the file in real time;\n"
         "                           'virtual' plays it on a clock that moves 1 us per\n"
         "                           clock read and skips sleeps, exact and fast\n";
}

}  // namespace board
