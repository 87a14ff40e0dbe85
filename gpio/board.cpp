#include "gpio/board.h"

#include <errno.h>  // program_invocation_short_name

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "gpio/backend_choice.h"
#include "gpio/chardev_line.h"
#include "gpio/header_pins.h"
#include "gpio/monotonic_clock.h"
#include "gpio/replay_edges.h"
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

void replayEnded();

enum class TimingSetting { Default, Poll, Edge };

struct State {
  Backend backend = Backend::None;
  // A replay's clock; `clock.virtualClock` is checked on every clock read.
  ReplayClockState clock;
  ReplayLine line;
  ReplayEdges replayEdges{line, clock, replayEnded};
  ChardevLine chardev;
  TimingSetting timingSetting = TimingSetting::Default;
  EdgeSource* edges = nullptr;  // the line's edges, when timing by them
  ReplayEndHandler onEnd = nullptr;
  bool endSeen = false;      // a level read has found the recording over
  bool endReported = false;
  SetupError error = SetupError::None;
  std::string errorMessage;
  std::string description;  // lineDescription()
  // Lost edges: counted, and said at most once a minute.
  std::uint64_t lostUnsaid = 0;
  std::uint64_t lostSaidAt = 0;  // monotonic us of the last line; 0: never
};

State g;

int fail(SetupError error, std::string message) {
  g.backend = Backend::None;
  g.clock.virtualClock = false;
  g.edges = nullptr;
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

void startReplay(const std::vector<PulsePair>& pulses, ReplayClock clock, Timing timing) {
  g.backend = Backend::Replay;
  g.clock.virtualClock = clock == ReplayClock::Virtual;
  g.line = ReplayLine(pulses);
  g.replayEdges = ReplayEdges(g.line, g.clock, replayEnded);
  g.clock.virtualNow = 0;
  g.clock.realStart = monotonicMicros();
  g.edges = timing == Timing::Edge ? &g.replayEdges : nullptr;
  if (g.edges) g.edges->listenFromNow();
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
  const char* signal = std::getenv("GPIO_REPLAY_SIGNAL");
  if (!readPulseFile(file, pulses, error, signal ? signal : ""))
    return fail(SetupError::BadSetting, "GPIO_REPLAY: " + error);
  startReplay(pulses, clock, g.timingSetting == TimingSetting::Edge ? Timing::Edge : Timing::Poll);
  g.description = std::string("replay of ") + file;
  return 0;
}

int setupChardev() {
  const char* chip = std::getenv("GPIO_CHIP");
  std::string error;
  if (!g.chardev.openChip(chip ? chip : "", error)) return fail(SetupError::Hardware, error);
  g.backend = Backend::Chardev;
  g.clock.virtualClock = false;
  return 0;
}

int setupWiringPi() {
#ifdef RADIO433_HAVE_WIRINGPI
  if (g.timingSetting == TimingSetting::Edge)
    return fail(SetupError::BadSetting,
                "GPIO_TIMING=edge: the wiringPi backend times pulses by polling only "
                "(GPIO_BACKEND=chardev has edge timing)");
  if (wiringpi::setup() == -1)
    return fail(SetupError::Hardware,
                "wiringPiSetup failed: cannot reach the GPIO memory (run as root or in the gpio group)");
  g.backend = Backend::WiringPi;
  g.clock.virtualClock = false;
  return 0;
#else
  return fail(SetupError::Hardware, "this build has no wiringPi support");
#endif
}

// GPIO_TIMING: edge, poll, or unset for the backend's default.
bool readTimingSetting() {
  const char* name = std::getenv("GPIO_TIMING");
  if (name == nullptr || *name == '\0') {
    g.timingSetting = TimingSetting::Default;
  } else if (std::strcmp(name, "edge") == 0) {
    g.timingSetting = TimingSetting::Edge;
  } else if (std::strcmp(name, "poll") == 0) {
    g.timingSetting = TimingSetting::Poll;
  } else {
    fail(SetupError::BadSetting, std::string("GPIO_TIMING: '") + name + "' is neither 'edge' nor 'poll'");
    return false;
  }
  return true;
}

}  // namespace

int wiringPiSetup() {
  g.edges = nullptr;
  if (!readTimingSetting()) return -1;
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
      const bool wantEdges = g.timingSetting != TimingSetting::Poll;
      if (!g.chardev.requestInput(static_cast<unsigned>(offset), program_invocation_short_name,
                                  wantEdges, error))
        return fail(SetupError::Hardware, error);
      if (wantEdges && !g.chardev.hasEdges()) {
        const std::string why = "the kernel grants no edge detection on line " + std::to_string(offset) +
                                " (" + g.chardev.edgeRefusal() + ")";
        if (g.timingSetting == TimingSetting::Edge) return fail(SetupError::Hardware, "GPIO_TIMING=edge: " + why);
        std::fprintf(stderr, "%s: %s: timing pulses by polling\n", program_invocation_short_name,
                     why.c_str());
      }
      g.edges = g.chardev.hasEdges() ? &g.chardev : nullptr;
      g.description = "line " + std::to_string(offset) + " of " + g.chardev.chipPath();
      return 0;
    }
#ifdef RADIO433_HAVE_WIRINGPI
    case Backend::WiringPi:
      wiringpi::input(pin);
      g.description = "wiringPi pin " + std::to_string(pin);
      return 0;
#endif
    default:
      return 0;  // the replayed line is an input whatever the mode
  }
}

std::uint64_t replayTime() {
  return g.clock.virtualClock ? g.clock.virtualNow : monotonicMicros() - g.clock.realStart;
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
  if (g.clock.virtualClock) {
    const std::uint64_t now = g.clock.virtualNow;
    g.clock.virtualNow += kVirtualPollMicros;
    return now;
  }
  return monotonicMicros();
}

void delay(unsigned milliseconds) {
  if (g.clock.virtualClock) {
    g.clock.virtualNow += static_cast<std::uint64_t>(milliseconds) * 1000u;
    return;
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

EdgeSource* edgeSource() { return g.edges; }

void listenFromNow() {
  if (g.edges) g.edges->listenFromNow();
}

void noteLostEdges(unsigned count) {
  g.lostUnsaid += count;
  const std::uint64_t now = monotonicMicros();
  if (g.lostSaidAt != 0 && now - g.lostSaidAt < 60u * 1000000u) return;
  std::fprintf(stderr,
               "%s: %llu edge%s lost on the line (they came faster than they could be read); "
               "the pulses around %s fit no class%s\n",
               program_invocation_short_name, static_cast<unsigned long long>(g.lostUnsaid),
               g.lostUnsaid == 1 ? "" : "s", g.lostUnsaid == 1 ? "it" : "them",
               g.lostSaidAt == 0 ? "" : " (since the last such line)");
  g.lostUnsaid = 0;
  g.lostSaidAt = now;
}

void onReplayEnd(ReplayEndHandler handler) { g.onEnd = handler; }

std::string lineDescription() { return g.description; }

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
         "  GPIO_TIMING=HOW          'edge': pulses timed from the kernel's edge\n"
         "                           timestamps, asleep between them (chardev's default\n"
         "                           where the kernel grants edge detection); 'poll':\n"
         "                           by reading the pin in a busy loop (wiringpi's and\n"
         "                           replay's default)\n"
         "  GPIO_REPLAY=FILE         read the pin from a recording instead of a board:\n"
         "                           an OOK pulse-data file (as rtl_433 -w OOK:FILE writes),\n"
         "                           lines of \"MARK SPACE\" in us, HIGH then LOW; or a\n"
         "                           Value Change Dump (sigrok, rtl_433 -w FILE.vcd)\n"
         "  GPIO_REPLAY_SIGNAL=NAME  the VCD signal to read, when the file has several\n"
         "                           1-bit signals and none named AM\n"
         "  GPIO_REPLAY_CLOCK=CLOCK  'real' (default) plays the file in real time;\n"
         "                           'virtual' plays it on a clock that moves 1 us per\n"
         "                           clock read and skips sleeps, exact and fast\n";
}

}  // namespace board
