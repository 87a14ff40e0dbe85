// The board layer: the GPIO calls the programs make, in wiringPi's names and
// pin numbering, and the microsecond clock the pulse timer reads.
//
// These calls are a thin facade over the current board (gpio_board.h): one
// clock (clock.h) and one backend (line_backend.h), chosen by
// wiringPiSetup(), which opens a pin's line as an input (input_line.h) or
// an output (output_line.h):
//   - replay, when GPIO_REPLAY=FILE is set: every pin reads a line that plays
//     a recording (recording/recording_file.h). GPIO_REPLAY_CLOCK=virtual
//     runs it on a virtual clock; the default, real, on the monotonic clock.
//     It has no output line unless GPIO_RECORD=FILE is set: the output line
//     is then a recording of what it is driven to (recording_line.h), on the
//     replay's clock. GPIO_RECORD alone gives that output line and no input,
//     on the virtual clock unless GPIO_RECORD_CLOCK=real.
//   - wiringPi, when built in and the board is a Raspberry Pi;
//   - the Linux GPIO character device otherwise.
// GPIO_BACKEND=wiringpi|chardev overrides the choice between the last two.
//
// Pulses are timed one of two ways (GPIO_TIMING): by polling the level in a
// busy loop (digitalRead and micros, as pulseIn's loop does), or from the
// times of the line's edges (edgeSource()): the kernel's timestamps on the
// character device, the recording's own on a replay. The character device
// times by edges when the kernel grants edge detection; wiringPi polls; a
// replay polls unless GPIO_TIMING=edge.
//
// A receiver marks the start of each attempt with listenFromNow(): edges
// from before it (during a pause, while php ran, before setup) are never
// heard, as a poll never sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/environment_help.h"
#include "gpio/clock.h"
#include "gpio/edge_source.h"
#include "gpio/setup_error.h"
#include "recording/pulse_pair.h"

namespace board {

constexpr int LOW = 0;
constexpr int HIGH = 1;
constexpr int INPUT = 0;
constexpr int OUTPUT = 1;

class Board;

enum class ReplayClock { Real, Virtual };
enum class Timing { Poll, Edge };

// Chooses and starts the backend. Returns 0, or -1 with setupError() and
// setupErrorMessage() saying why the latest wiringPiSetup() or pinMode()
// failed. A replay's time 0 is this call.
int wiringPiSetup();
SetupError setupError();
const std::string& setupErrorMessage();

// Makes `pin` an input, or with OUTPUT an output driven LOW (any other mode
// is an input). Unlike wiringPi's, it can fail: returns -1 with setupError()
// and setupErrorMessage() saying why (a pin not on the header, a line in
// use, no backend set up, an output on a replay without GPIO_RECORD), and
// the backend is then dropped.
int pinMode(int pin, int mode);

// The level of the line pinMode made an input: the pin is where the line
// was opened, so `pin` is not read again (a replay's line, whatever the
// pin, from its start on). LOW before any input line.
int digitalRead(int pin);

// Drives the line pinMode made an output to `level` (LOW or HIGH); nothing
// before any output line. A write that fails is a lost line (onLineLost).
void digitalWrite(int pin, int level);

void delay(unsigned milliseconds);

// Polls of a replay on the virtual clock worked out at once, for the poll
// loops (pulseIn's, pulsecap's): whatever reads a level then the clock in a
// busy loop may ask how long the line stays as it is and make those polls
// in one step, by the same rule. steadyPolls() says that the line holds
// `level` for the `count` polls (a level read, then a clock read that moves
// the clock 1 us) from the clock's `from` on; false where each poll must be
// made (the real clock, a board, edge timing, the recording's end reached).
// skipPolls() then makes `levelReads` level reads and `clockReads` clock
// reads of them at once.
bool steadyPolls(int& level, std::uint64_t& from, std::uint64_t& count);
void skipPolls(std::uint64_t levelReads, std::uint64_t clockReads);

// Monotonic microseconds; on the virtual clock each read advances time.
std::uint64_t micros();

// The board the calls here go to, and making another one current (null:
// the board of the setup calls here, which is current at the start).
Board& currentBoard();
void useBoard(Board* board);

// Called once, from a level read, when a replay has played to its end: at
// the second read after its last edge, so the pulse that edge ends is still
// measured. Without a handler the line stays HIGH after the end.
using ReplayEndHandler = void (*)();
void onReplayEnd(ReplayEndHandler handler);

// Called once, from a level read or an edge wait, when the line is lost
// while listening (the chip went away, its driver was unbound), with what
// and why: "GPIO line 17 of /dev/gpiochip0 lost: the chip went away". The
// board layer never ends the process: the handler decides (the receivers say
// so and exit). Should it return, the line reads LOW and edge waits end at
// once with no edge from then on. Without a handler the loss is said on
// standard error, naming the program.
using LineLostHandler = void (*)(const std::string& why);
void onLineLost(LineLostHandler handler);

// Starts a replay of `pulses` directly, as wiringPiSetup() does for
// GPIO_REPLAY; for tests.
void startReplay(const std::vector<recording::PulsePair>& pulses, ReplayClock clock,
                 Timing timing = Timing::Poll);

// The line's edges when pulses are timed by them, else null.
EdgeSource* edgeSource();

// Marks the start of an attempt: what the line did before is not heard.
// Nothing to do when polling.
void listenFromNow();

// Counts edges the edge source lost; says so on standard error, with the
// count, at most once a minute.
void noteLostEdges(unsigned count);

// Where the replay is now, in us since its start; whether it has played to
// its end; and how many times its level has been read.
std::uint64_t replayTime();
bool replayFinished();
// The replayed recording's length in us, once it has played to its end.
std::uint64_t replayLength();
std::uint64_t replayReads();
// Whether time is the virtual clock's: no real time passes while the
// program waits.
bool onVirtualClock();

// What the line is, for a recording's header: "line 17 of /dev/gpiochip0",
// "wiringPi pin 0", "replay of FILE".
std::string lineDescription();

// For --help: the line naming the backends built in.
const char* backendsHelp();

// The environment variables this layer reads, one row each, for --help and
// the manual pages.
const cli::EnvironmentTable& environmentVariables();

}  // namespace board
