#include "gpio/board.h"

#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "gpio/backend_choice.h"
#include "gpio/chardev_line.h"
#include "gpio/clock.h"
#include "gpio/gpio_board.h"
#include "cli/printable_text.h"
#include "gpio/raised_privileges.h"
#include "gpio/recording_line.h"
#include "gpio/replay_source.h"
#include "gpio/simulated_backend.h"
#include "recording/packed_pulses.h"
#include "recording/pulse_list_reader.h"
#include "recording/recording_file.h"
#include "recording/write_lock.h"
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

Board defaultBoard;
// Never null: it starts at the default board and useBoard() turns null back into that board, so
// the calls below dereference it unchecked.
Board* current = &defaultBoard;

// GPIO_TIMING as the latest wiringPiSetup() read it.
TimingRequest timingRequest = TimingRequest::Default;

// A replayed file up to this size is played from what was read of it when
// it was checked, packed (at most its own size, about half of it for OOK
// pulse data); a longer one is read again as it plays.
constexpr std::uint64_t kKeptReplayBytes = 32u << 20;

// Whether the process runs under a limit of its memory (ulimit -v, -d).
bool memoryLimited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit {};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

// Records the failure on the current board and returns -1, so that a setup function can leave with
// a single return fail(...).
int fail(SetupError error, std::string message) {
  current->fail(error, std::move(message));
  return -1;
}

std::unique_ptr<Clock> makeClock(ReplayClock clock) {
  if (clock == ReplayClock::Virtual) return std::make_unique<VirtualClock>();
  return std::make_unique<MonotonicClock>();
}

// A run without a board: a replay of `pulses` when given, a recording of
// the output to `recordPath` when given (opened when a pin is first made an
// output), on a new clock.
void simulate(std::unique_ptr<recording::PulseReader> pulses, ReplayClock clockKind, Timing timing,
              std::string description, const std::string& recordPath = "") {
  Board& b = *current;
  std::unique_ptr<Clock> clock = makeClock(clockKind);
  std::unique_ptr<ReplaySource> source;
  std::uint64_t origin = clock->nowNanos();
  if (pulses) {
    source = std::make_unique<ReplaySource>(std::move(pulses), *clock, timing == Timing::Edge,
                                            [&b] { b.replayEnded(); }, std::move(description));
    origin = source->originMicros() * 1000u;
  }
  SimulatedBackend::RecordingOpener openRecording;
  if (!recordPath.empty()) {
    Clock* lineClock = clock.get();  // the board keeps it past the backend
    openRecording = [recordPath, lineClock, origin, clockKind](SetupFailure& failure) {
      std::unique_ptr<RecordingLine> line;
      // Opened without blocking: a FIFO nobody reads would hold the open
      // for ever, and is refused instead; the line keeps it non-blocking, so
      // that a reader that stops reading never holds a send past a signal.
      // A regular file is emptied only once it is locked, so that a second
      // sender into it is refused and leaves the first one's recording whole.
      const int fd = open(recordPath.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
      if (fd < 0) {
        failure = {SetupError::BadSetting,
                   "GPIO_RECORD: cannot write " + recordPath + ": " +
                       (errno == ENXIO ? std::string("a FIFO that nothing reads") : std::strerror(errno))};
        return line;
      }
      const recording::WriteLock lock = recording::lockForWriting(fd);
      struct stat st {};
      bool refused = lock.refused;
      if (refused) {
        failure = {SetupError::BadSetting, "GPIO_RECORD: " + recording::lockRefusal(recordPath, lock)};
      } else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        failure = {SetupError::BadSetting, "GPIO_RECORD: cannot write " + recordPath + ": " + std::strerror(errno)};
        refused = true;
      }
      if (refused) {
        close(fd);
        return line;
      }
      line = std::make_unique<RecordingLine>(
          fd, recordPath, *lineClock, origin,
          std::vector<std::string>{std::string("what ") + program_invocation_short_name +
                                   " drove its output line to, on the " +
                                   (clockKind == ReplayClock::Virtual ? "virtual" : "monotonic") + " clock"});
      return line;
    };
  }
  ReplaySource* raw = source.get();
  b.use(std::move(clock), std::make_unique<SimulatedBackend>(std::move(source), std::move(openRecording)), raw);
}

}  // namespace

Board& currentBoard() { return *current; }
void useBoard(Board* board) { current = board != nullptr ? board : &defaultBoard; }

// Takes no record path, so the backend gets no recording opener, and reads none of the environment
// settings.
void startReplay(const std::vector<recording::PulsePair>& pulses, ReplayClock clock, Timing timing) {
  simulate(std::make_unique<recording::PulseListReader>(pulses), clock, timing, "");
}

namespace {

// Unset is kept apart from Real because a GPIO_RECORD_CLOCK that was not given can't clash with
// the replay's clock, while an explicit 'real' can.
enum class ClockSetting { Unset, Real, Virtual };

bool onVirtual = false;  // a replay or a recording alone on the virtual clock

// GPIO_REPLAY_CLOCK or GPIO_RECORD_CLOCK: 'real', 'virtual', or unset.
bool readClockSetting(const char* name, ClockSetting& setting) {
  setting = ClockSetting::Unset;
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return true;
  if (std::strcmp(value, "virtual") == 0) {
    setting = ClockSetting::Virtual;
  } else if (std::strcmp(value, "real") == 0) {
    setting = ClockSetting::Real;
  } else {
    fail(SetupError::BadSetting,
         std::string(name) + ": '" + cli::printable(value) + "' is neither 'real' nor 'virtual'");
    return false;
  }
  return true;
}

// Whether `a` and `b` name one file that exists.
bool sameExistingFile(const char* a, const char* b) {
  struct stat sa, sb;
  // Device and inode together identify a file, so links and different spellings of one path are
  // caught. A recording file that does not exist yet fails its stat() and counts as different.
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// GPIO_REPLAY and GPIO_RECORD, with their clocks: all checked before
// anything listens. One clock times both: with a replay, the replay's (real
// unless GPIO_REPLAY_CLOCK says virtual), which GPIO_RECORD_CLOCK may name
// but not change; a recording alone runs on the virtual clock unless
// GPIO_RECORD_CLOCK says real.
int setupSimulated(const char* file, const char* recordPath) {
  ClockSetting replayClock = ClockSetting::Unset, recordClock = ClockSetting::Unset;
  if (file != nullptr && !readClockSetting("GPIO_REPLAY_CLOCK", replayClock)) return -1;
  if (recordPath != nullptr && !readClockSetting("GPIO_RECORD_CLOCK", recordClock)) return -1;
  if (file != nullptr && replayClock == ClockSetting::Unset) replayClock = ClockSetting::Real;
  if (file != nullptr && recordClock != ClockSetting::Unset && replayClock != recordClock)
    return fail(SetupError::BadSetting,
                std::string("GPIO_RECORD_CLOCK names the ") + (recordClock == ClockSetting::Real ? "real" : "virtual") +
                    " clock, the replay runs on the " + (replayClock == ClockSetting::Real ? "real" : "virtual") +
                    " one (GPIO_REPLAY_CLOCK): the replay and the recording run on one clock");
  if (recordPath != nullptr) {
    struct stat st;
    if (stat(recordPath, &st) == 0 && S_ISDIR(st.st_mode))
      return fail(SetupError::BadSetting, std::string("GPIO_RECORD: ") + recordPath + " is a directory");
    if (file != nullptr && sameExistingFile(file, recordPath))
      return fail(SetupError::BadSetting, std::string("GPIO_RECORD: ") + recordPath +
                                              " is the recording being replayed (GPIO_REPLAY): record into another file");
  }
  ClockSetting chosen = replayClock != ClockSetting::Unset ? replayClock : recordClock;
  if (chosen == ClockSetting::Unset) chosen = ClockSetting::Virtual;
  const ReplayClock clock = chosen == ClockSetting::Virtual ? ReplayClock::Virtual : ReplayClock::Real;
  onVirtual = clock == ReplayClock::Virtual;

  std::unique_ptr<recording::RecordingFile> recording;
  bool cutTold = false;
  if (file != nullptr) {
    const char* signalName = std::getenv("GPIO_REPLAY_SIGNAL");
    const std::string signal = signalName ? signalName : "";
    recording = std::make_unique<recording::RecordingFile>();
    // Opened with the caller's own rights: a program with raised
    // privileges reads no file for a caller who could not.
    bool opened = false;
    {
      const CallerFileRights callerRights;
      opened = recording->open(file, signal);
    }
    if (!opened) return fail(SetupError::BadSetting, "GPIO_REPLAY: " + recording->error());
    std::unique_ptr<recording::PackedPulses> kept;
    if (recording->regular()) {
      // A file is read through once before it plays, so that a fault
      // anywhere in it is told before anything listens; a pipe can be read
      // once only, and tells a fault when the replay reaches it. What is
      // read is kept, packed, and played, when it is small enough (an hour
      // of a receiver's noise is); a longer one is read again as it plays,
      // in the same little memory whatever its length.
      // Under a memory limit (ulimit -v, -d) it is read again, as a long
      // one is, in the memory it took before: what is kept would leave the
      // threads and buffers that listening needs less room. So it is when
      // memory is refused, or the file has grown past the bound since it
      // was opened.
      try {
        if (recording->size() <= kKeptReplayBytes && !memoryLimited()) {
          kept = std::make_unique<recording::PackedPulses>();
          kept->reserve(static_cast<std::size_t>(recording->size()));
        }
      } catch (const std::bad_alloc&) {
        kept.reset();
      }
      recording::PulsePair pair{};
      while (recording->next(pair)) {
        if (!kept) continue;
        try {
          kept->add(pair, recording->startsPacket());
        } catch (const std::bad_alloc&) {
          kept.reset();
          continue;
        }
        if (kept->bytes() > kKeptReplayBytes) kept.reset();
      }
      if (!recording->error().empty())
        return fail(SetupError::BadSetting, "GPIO_REPLAY: " + recording->error());
      // Cut mid-line (a full disk, a power cut): it plays up to the cut,
      // said before anything listens.
      if (!recording->cut().empty()) {
        std::fprintf(stderr, "%s: GPIO_REPLAY: %s\n", program_invocation_short_name, recording->cut().c_str());
        cutTold = true;
      }
      if (!kept) {
        recording = std::make_unique<recording::RecordingFile>();
        {
          const CallerFileRights callerRights;
          opened = recording->open(file, signal);
        }
        if (!opened)
          return fail(SetupError::BadSetting, "GPIO_REPLAY: " + recording->error());
      }
    }
    if (kept) {
      simulate(std::move(kept), clock, timingRequest == TimingRequest::Edge ? Timing::Edge : Timing::Poll,
               std::string("replay of ") + file, recordPath != nullptr ? recordPath : "");
      if (cutTold) current->cutTold();
      return 0;
    }
  }
  simulate(std::move(recording), clock, timingRequest == TimingRequest::Edge ? Timing::Edge : Timing::Poll,
           file != nullptr ? std::string("replay of ") + file : std::string(), recordPath != nullptr ? recordPath : "");
  if (cutTold) current->cutTold();
  return 0;
}

int setupChardev() {
  const char* chip = std::getenv("GPIO_CHIP");
  std::string error;
  Board& b = *current;
  auto backend = std::make_unique<ChardevBackend>(timingRequest, [&b](const std::string& why) { b.lineLost(why); });
  bool opened = false;
  if (chip != nullptr && *chip != '\0') {
    // A chip the caller names is opened with the caller's own rights; the
    // one found on the header with the program's.
    const CallerFileRights callerRights;
    opened = backend->openChip(chip, error);
  } else {
    opened = backend->openChip("", error);
  }
  if (!opened) return fail(SetupError::Hardware, error);
  b.use(nullptr, std::move(backend), nullptr);
  return 0;
}

int setupWiringPi() {
#ifdef RADIO433_HAVE_WIRINGPI
  // Only an explicit request for edges is refused, before any wiringPi call is made; the default
  // request goes through and polls.
  if (timingRequest == TimingRequest::Edge)
    return fail(SetupError::BadSetting,
                "GPIO_TIMING=edge: the wiringPi backend times pulses by polling only "
                "(GPIO_BACKEND=chardev has edge timing)");
  std::string error;
  std::unique_ptr<LineBackend> backend = openWiringPi(error);
  if (!backend) return fail(SetupError::Hardware, error);
  current->use(nullptr, std::move(backend), nullptr);
  return 0;
#else
  return fail(SetupError::Hardware, "this build has no wiringPi support");
#endif
}

// GPIO_TIMING: edge, poll, or unset for the backend's default.
bool readTimingSetting() {
  // Each accepted case assigns timingRequest, so a second setup does not inherit the request of an
  // earlier one. A refused value leaves it as it was, but the setup then stops.
  const char* name = std::getenv("GPIO_TIMING");
  if (name == nullptr || *name == '\0') {
    timingRequest = TimingRequest::Default;
  } else if (std::strcmp(name, "edge") == 0) {
    timingRequest = TimingRequest::Edge;
  } else if (std::strcmp(name, "poll") == 0) {
    timingRequest = TimingRequest::Poll;
  } else {
    fail(SetupError::BadSetting, std::string("GPIO_TIMING: '") + name + "' is neither 'edge' nor 'poll'");
    return false;
  }
  return true;
}

// Folds an empty variable into null, so callers need one test only. The text belongs to the
// environment, so a later change to that variable may invalidate the pointer.
const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

int wiringPiSetup() {
  if (!readTimingSetting()) return -1;
  const char* replay = std::getenv("GPIO_REPLAY");
  const char* record = setting("GPIO_RECORD");
  if (record != nullptr) {
    // The recording takes the place of the board: a GPIO_BACKEND that names
    // a board beside it would be a send that never reaches it, and one that
    // names no backend is a mistake all the same.
    const char* backendName = setting("GPIO_BACKEND");
    if (backendName != nullptr) {
      const BackendChoice named = chooseBackend(nullptr, backendName, true, true);
      if (named.badSetting) return fail(SetupError::BadSetting, named.error);
      return fail(SetupError::BadSetting, std::string("GPIO_RECORD=") + record +
                                              " records the output line instead of a board, and GPIO_BACKEND=" +
                                              backendName + " names a board: unset one of them");
    }
    // A path with a CR or an ESC in it is a settings file's stray byte, not
    // a file to create.
    if (cli::holdsControlCharacter(record))
      return fail(SetupError::BadSetting, std::string("GPIO_RECORD: '") + cli::printable(record) +
                                              "' holds a control character: no file is recorded to such a path");
    // A chip named beside it would be as unused as a backend.
    const char* chipName = setting("GPIO_CHIP");
    if (chipName != nullptr)
      return fail(SetupError::BadSetting, std::string("GPIO_RECORD=") + record +
                                              " records the output line instead of a board, and GPIO_CHIP=" +
                                              chipName + " names a chip: unset one of them");
    // Raised above the caller's (setuid, setgid, file capabilities): the
    // recording would be a file written with rights the caller lacks.
    if (runsWithRaisedPrivileges())
      return fail(SetupError::BadSetting,
                  "GPIO_RECORD: refused in a program running with raised privileges (setuid, setgid or file "
                  "capabilities): run a copy without them to record");
    return setupSimulated(replay != nullptr && *replay != '\0' ? replay : nullptr, record);
  }
  const BackendChoice choice = chooseBackend(replay, std::getenv("GPIO_BACKEND"), kWiringPiBuilt,
                                             kWiringPiBuilt && namesRaspberryPi(boardModel()));
  switch (choice.backend) {
    case Backend::Replay:
      return setupSimulated(replay, nullptr);
    case Backend::Chardev:
      return setupChardev();
    case Backend::WiringPi:
      return setupWiringPi();
    case Backend::None:
      break;
  }
  return fail(choice.badSetting ? SetupError::BadSetting : SetupError::Hardware, choice.error);
}

SetupError setupError() { return current->setupFailure().error; }
// The reference points into the current board's failure record, so copy the text if it must
// survive another setup call.
const std::string& setupErrorMessage() { return current->setupFailure().message; }

int pinMode(int pin, int mode) {
  if (mode == OUTPUT) return current->makeOutput(pin) ? 0 : -1;
  return current->makeInput(pin) ? 0 : -1;
}

std::uint64_t replayTime() {
  ReplaySource* replay = current->replay();
  // Without a replay there is no start to count from, so the board clock's own time is given.
  return replay != nullptr ? replay->time() : current->clock().nowMicros();
}

// No replay counts as finished, so a loop that waits for the end of one does not wait for ever.
bool replayFinished() { return current->replay() == nullptr || current->replay()->finished(); }
std::uint64_t replayLength() { return current->replay() ? current->replay()->length() : 0; }
bool onVirtualClock() { return onVirtual; }
std::uint64_t replayReads() { return current->replay() ? current->replay()->reads() : 0; }

int digitalRead(int) { return current->read(); }

void digitalWrite(int, int level) { current->write(level); }

// Calls count on the virtual clock: an extra one inside a poll loop moves time and so changes the
// lengths measured there.
std::uint64_t micros() { return current->clock().micros(); }

bool steadyPolls(int& level, std::uint64_t& from, std::uint64_t& count) {
  return current->steadyPolls(level, from, count);
}
// Valid only after steadyPolls() has returned true, and for no more polls than the count it gave.
void skipPolls(std::uint64_t levelReads, std::uint64_t clockReads) { current->skipPolls(levelReads, clockReads); }

// Widened before multiplying, because the product can pass 32 bits: 5000000 ms is 5000000000 us,
// above the 4294967295 that a 32-bit unsigned holds.
void delay(unsigned milliseconds) { current->clock().sleepFor(static_cast<std::uint64_t>(milliseconds) * 1000u); }

EdgeSource* edgeSource() { return current->input().edges(); }

void listenFromNow() {
  if (EdgeSource* edges = current->input().edges()) edges->listenFromNow();
}

void noteLostEdges(unsigned count) { current->noteLostEdges(count); }

// The handler is set on the current board alone; after useBoard() names another board, it has to
// be set there too. The same goes for onLineLost().
void onReplayEnd(ReplayEndHandler handler) { current->onReplayEnd(handler); }

void onLineLost(LineLostHandler handler) { current->onLineLost(handler); }

std::string lineDescription() { return current->input().description(); }

const char* backendsHelp() {
  return "GPIO backends built in: "
#ifdef RADIO433_HAVE_WIRINGPI
         "wiringpi (on a Raspberry Pi), "
#endif
         "chardev (Linux GPIO character device), replay.\n";
}

const cli::EnvironmentTable& environmentVariables() {
  static const cli::EnvironmentTable table = {
      {"GPIO_BACKEND", "NAME",
       "'wiringpi' or 'chardev' instead of the default: wiringpi when built in and on a Raspberry Pi, else "
       "chardev"},
      {"GPIO_CHIP", "/dev/gpiochipN", "the chip for chardev, instead of the one found carrying the 40-pin header"},
      {"GPIO_TIMING", "HOW",
       "'edge': pulses timed from the kernel's edge timestamps, asleep between them (chardev's default where "
       "the kernel grants edge detection); 'poll': by reading the pin in a busy loop (wiringpi's and replay's "
       "default)"},
      {"GPIO_REPLAY", "FILE",
       "read the pin from a recording instead of a board: an OOK pulse-data file (as rtl_433 -w OOK:FILE "
       "writes), lines of \"MARK SPACE\" in us, HIGH then LOW; or a Value Change Dump (sigrok, rtl_433 -w "
       "FILE.vcd)"},
      {"GPIO_REPLAY_SIGNAL", "NAME", "the VCD signal to read, when the file has several 1-bit signals and none named AM"},
      {"GPIO_REPLAY_CLOCK", "CLOCK",
       "'real' (default) plays the file in real time; 'virtual' plays it on a clock that moves 1 us per clock "
       "read and skips sleeps, exact and fast"},
      {"GPIO_RECORD", "FILE",
       "no board: the output line is a recording, written to FILE as OOK pulse data, of each level it is "
       "driven to, with its time (opened when a pin is made an output; never the replayed file); with "
       "GPIO_REPLAY the input is the replay, else there is no input line; not with GPIO_BACKEND, nor in a program "
       "with raised privileges (setuid, file capabilities); a file another program records into is refused"},
      {"GPIO_RECORD_CLOCK", "CLOCK",
       "'virtual' (default) times the recording exactly on the virtual clock; 'real' as it happens, on the "
       "monotonic clock; with GPIO_REPLAY the replay's clock (GPIO_REPLAY_CLOCK), which this may name but not "
       "change"},
  };
  return table;
}

}  // namespace board
