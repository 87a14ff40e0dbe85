#include "gpio/board.h"

#include <errno.h>  // program_invocation_short_name

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "gpio/backend_choice.h"
#include "gpio/chardev_line.h"
#include "gpio/line_source.h"
#include "gpio/monotonic_clock.h"
#include "gpio/replay_clock.h"
#include "gpio/replay_source.h"
#include "recording/pulse_list_reader.h"
#include "recording/recording_file.h"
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

// Before any setup, and after a failed one: every pin reads LOW, and none
// can be made an input.
class NoLine : public LineSource {
 public:
  bool makeInput(int, SetupFailure&) override { return false; }
  int level(int) override { return LOW; }
  std::string description() const override { return ""; }
};

NoLine noLine;

struct State {
  std::unique_ptr<LineSource> owned;  // the line source set up, if any
  LineSource* line = &noLine;         // never null: the hot loop reads through it
  ReplaySource* replay = nullptr;     // `owned`, when it is a replay
  // The replay's clock; `clock.virtualClock` is checked on every clock read.
  ReplayClockState clock;
  TimingRequest timing = TimingRequest::Default;
  ReplayEndHandler onEnd = nullptr;
  bool endReported = false;
  LineLostHandler onLost = nullptr;
  SetupFailure failure;
  // Lost edges: counted, and said at most once a minute.
  std::uint64_t lostUnsaid = 0;
  std::uint64_t lostSaidAt = 0;  // monotonic us of the last line; 0: never
};

State g;

// Puts `line` behind the GPIO calls, on the monotonic clock; a replay then
// sets its own clock.
void use(std::unique_ptr<LineSource> line, ReplaySource* replay) {
  g.owned = std::move(line);
  g.line = g.owned ? g.owned.get() : &noLine;
  g.replay = replay;
  g.clock.virtualClock = false;
}

int fail(SetupError error, std::string message) {
  use(nullptr, nullptr);
  g.failure = {error, std::move(message)};
  return -1;
}

void lineLost(const std::string& why) {
  if (g.onLost != nullptr) {
    g.onLost(why);
  } else {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  }
}

void replayEnded() {
  if (g.endReported) return;
  g.endReported = true;
  // A recording read as it plays (a pipe) can turn out bad further on: the
  // replay ends there, and the program hears why as a lost line.
  if (g.replay != nullptr && !g.replay->error().empty()) {
    lineLost("GPIO_REPLAY: " + g.replay->error());
    return;
  }
  if (g.onEnd) g.onEnd();
}

void replay(std::unique_ptr<recording::PulseReader> pulses, ReplayClock clock, Timing timing,
            std::string description) {
  auto source = std::make_unique<ReplaySource>(std::move(pulses), g.clock, timing == Timing::Edge,
                                               replayEnded, std::move(description));
  ReplaySource* raw = source.get();
  use(std::move(source), raw);
  g.clock.virtualClock = clock == ReplayClock::Virtual;
  g.clock.virtualNow = 0;
  g.clock.realStart = monotonicMicros();
  if (EdgeSource* edges = g.line->edges()) edges->listenFromNow();
  g.endReported = false;
  g.failure = {};
}

}  // namespace

void startReplay(const std::vector<recording::PulsePair>& pulses, ReplayClock clock, Timing timing) {
  replay(std::make_unique<recording::PulseListReader>(pulses), clock, timing, "");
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
  const char* signalName = std::getenv("GPIO_REPLAY_SIGNAL");
  const std::string signal = signalName ? signalName : "";
  auto recording = std::make_unique<recording::RecordingFile>();
  if (!recording->open(file, signal)) return fail(SetupError::BadSetting, "GPIO_REPLAY: " + recording->error());
  if (recording->regular()) {
    // A file is read through once before it plays, so that a fault
    // anywhere in it is told before anything listens; a pipe can be read
    // once only, and tells a fault when the replay reaches it.
    recording::PulsePair pair{};
    while (recording->next(pair)) {
    }
    if (!recording->error().empty()) return fail(SetupError::BadSetting, "GPIO_REPLAY: " + recording->error());
    recording = std::make_unique<recording::RecordingFile>();
    if (!recording->open(file, signal))
      return fail(SetupError::BadSetting, "GPIO_REPLAY: " + recording->error());
  }
  replay(std::move(recording), clock, g.timing == TimingRequest::Edge ? Timing::Edge : Timing::Poll,
         std::string("replay of ") + file);
  return 0;
}

int setupChardev() {
  const char* chip = std::getenv("GPIO_CHIP");
  std::string error;
  auto line = std::make_unique<ChardevLine>(g.timing, lineLost);
  if (!line->openChip(chip ? chip : "", error)) return fail(SetupError::Hardware, error);
  use(std::move(line), nullptr);
  return 0;
}

int setupWiringPi() {
#ifdef RADIO433_HAVE_WIRINGPI
  if (g.timing == TimingRequest::Edge)
    return fail(SetupError::BadSetting,
                "GPIO_TIMING=edge: the wiringPi backend times pulses by polling only "
                "(GPIO_BACKEND=chardev has edge timing)");
  std::string error;
  std::unique_ptr<LineSource> line = openWiringPi(error);
  if (!line) return fail(SetupError::Hardware, error);
  use(std::move(line), nullptr);
  return 0;
#else
  return fail(SetupError::Hardware, "this build has no wiringPi support");
#endif
}

// GPIO_TIMING: edge, poll, or unset for the backend's default.
bool readTimingSetting() {
  const char* name = std::getenv("GPIO_TIMING");
  if (name == nullptr || *name == '\0') {
    g.timing = TimingRequest::Default;
  } else if (std::strcmp(name, "edge") == 0) {
    g.timing = TimingRequest::Edge;
  } else if (std::strcmp(name, "poll") == 0) {
    g.timing = TimingRequest::Poll;
  } else {
    fail(SetupError::BadSetting, std::string("GPIO_TIMING: '") + name + "' is neither 'edge' nor 'poll'");
    return false;
  }
  return true;
}

}  // namespace

int wiringPiSetup() {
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

SetupError setupError() { return g.failure.error; }
const std::string& setupErrorMessage() { return g.failure.message; }

int pinMode(int pin, int) {
  if (g.line == &noLine)
    return fail(SetupError::Hardware, "pinMode(" + std::to_string(pin) +
                                          ") before a successful wiringPiSetup(): no GPIO backend is set up");
  SetupFailure failure;
  if (!g.line->makeInput(pin, failure)) return fail(failure.error, std::move(failure.message));
  return 0;
}

std::uint64_t replayTime() { return g.clock.sinceStart(); }

bool replayFinished() { return g.replay == nullptr || g.replay->finished(); }
std::uint64_t replayLength() { return g.replay ? g.replay->length() : 0; }
std::uint64_t replayReads() { return g.replay ? g.replay->reads() : 0; }

int digitalRead(int pin) { return g.line->level(pin); }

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

EdgeSource* edgeSource() { return g.line->edges(); }

void listenFromNow() {
  if (EdgeSource* edges = g.line->edges()) edges->listenFromNow();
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

void onLineLost(LineLostHandler handler) { g.onLost = handler; }

std::string lineDescription() { return g.line->description(); }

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
