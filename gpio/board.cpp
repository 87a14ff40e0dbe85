#include "gpio/board.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "gpio/replay_line.h"

namespace board {
namespace {

enum class Backend { None, Replay };

struct State {
  Backend backend = Backend::None;
  ReplayClock clock = ReplayClock::Real;
  ReplayLine line;
  std::uint64_t virtualNow = 0;  // us, virtual clock
  std::uint64_t realStart = 0;   // monotonic us at the replay's time 0
  ReplayEndHandler onEnd = nullptr;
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
  g.clock = clock;
  g.line = ReplayLine(pulses);
  g.virtualNow = 0;
  g.realStart = monotonicMicros();
  g.endReported = false;
  g.error = SetupError::None;
  g.errorMessage.clear();
}

int wiringPiSetup() {
  const char* file = std::getenv("GPIO_REPLAY");
  if (file == nullptr || *file == '\0') {
    return fail(SetupError::NoBackend,
                "no GPIO backend is built in; set GPIO_REPLAY=FILE to replay a recording");
  }
  ReplayClock clock = ReplayClock::Real;
  const char* clockName = std::getenv("GPIO_REPLAY_CLOCK");
  if (clockName != nullptr && *clockName != '\0') {
    if (std::strcmp(clockName, "virtual") == 0) {
      clock = ReplayClock::Virtual;
    } else if (std::strcmp(clockName, "real") != 0) {
      return fail(SetupError::BadReplay, std::string("GPIO_REPLAY_CLOCK: '") + clockName +
                                             "' is neither 'real' nor 'virtual'");
    }
  }
  std::vector<PulsePair> pulses;
  std::string error;
  if (!readPulseFile(file, pulses, error)) {
    return fail(SetupError::BadReplay, "GPIO_REPLAY: " + error);
  }
  startReplay(pulses, clock);
  return 0;
}

SetupError setupError() { return g.error; }
const std::string& setupErrorMessage() { return g.errorMessage; }

void pinMode(int, int) {
  // The replayed line is an input whatever the mode.
}

std::uint64_t replayTime() {
  return g.clock == ReplayClock::Virtual ? g.virtualNow : monotonicMicros() - g.realStart;
}

int digitalRead(int) {
  if (g.backend != Backend::Replay) return LOW;
  const int level = g.line.levelAt(replayTime());
  if (g.line.ended()) replayEnded();
  return level;
}

std::uint64_t micros() {
  if (g.backend == Backend::Replay && g.clock == ReplayClock::Virtual) {
    const std::uint64_t now = g.virtualNow;
    g.virtualNow += kVirtualPollMicros;
    return now;
  }
  return monotonicMicros();
}

void delay(unsigned milliseconds) {
  if (g.backend == Backend::Replay && g.clock == ReplayClock::Virtual) {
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
  return "Environment:\n"
         "  GPIO_REPLAY=FILE         read the pin from a recording instead of a board:\n"
         "                           an OOK pulse-data file (as rtl_433 -w OOK:FILE writes),\n"
         "                           lines of \"MARK SPACE\" in us, HIGH then LOW\n"
         "  GPIO_REPLAY_CLOCK=CLOCK  'real' (default) plays the file in real time;\n"
         "                           'virtual' plays it on a clock that moves 1 us per\n"
         "                           clock read and skips sleeps, exact and fast\n";
}

}  // namespace board
