// thermowatch's standard output and standard error never make it wait on
// their reader. A reader that stays open and reads nothing (a pipe to a
// program that stalls, a journal that stopped, a terminal held by Ctrl-S)
// would otherwise block thermowatch in write(2) for as long: deaf, no script
// run, no watchdog fed. Instead, what an output cannot take at once is held,
// in a bounded buffer, and let out as it takes it again; what does not fit
// is dropped, counted and said, and listening goes on.
//
// Both streams (stdout and stderr, as stdio knows them, for every thread)
// are replaced by streams of this module's own over the same descriptors.
// A write that fails (a reader gone, a full disk) still fails as before, and
// is reported as before (report.h).
#pragma once

#include <cstddef>
#include <cstdio>

namespace thermowatch {

// What one output holds at most, bytes.
constexpr std::size_t kHeldMax = 64 * 1024;
// A reader that has taken nothing of what is held for this long has stalled.
constexpr unsigned kStallMillis = 1000;

// Makes stdout and stderr never wait on their reader. Once, before anything
// else is written to them (after --help).
void holdOutputForStalledReaders();

// Lets out what is held, as much as each output takes now, and says what
// became of it (a stall, the output taking again). Cheap when nothing is
// held; called from the listening loop's regular calls (keepAlive()).
void letHeldOutputOut();

// What a relay of the script's output to `stream` (stdout or stderr) does
// now: take it and pass it on; wait (the script waits to write) while the
// output is slow but still takes, some at least every kScriptPatienceMillis;
// or take it and drop it, counted, once it has taken nothing for that long.
// The script's run is the listening's cycle: a reader that begins to stall
// may lengthen it by that fraction of a second, never by the second that
// tells a stall (kStallMillis), which would make the cycle miss a frame.
enum class ScriptOutput { Take, Wait, Drop };
constexpr unsigned kScriptPatienceMillis = 100;
ScriptOutput scriptOutputRoom(std::FILE* stream);
// `bytes` of the script's output dropped for `stream`, `lines` lines.
void droppedScriptOutput(std::FILE* stream, std::size_t bytes, std::size_t lines);

// Whether anything meant for standard output was dropped so far.
bool outputDropped();
// Whether anything meant for standard error was dropped so far (where it
// is one output with standard output, what either dropped).
bool errorDropped();

// At the end (a replay's end, a lost line): lets out what is held for as
// long as the outputs take it; an output that takes nothing for
// kStallMillis has what is left dropped, counted and said.
void drainHeldOutput();

// At a stop by signal: what is held, written for as long as each output
// takes some within a fifth of a second, then dropped. Async-signal-safe.
void drainHeldOutputAtStop();

// Writes `size` bytes to standard error as drainHeldOutputAtStop() writes
// what is held: never waiting on a reader that takes nothing. For the last
// lines of a stop by signal. Async-signal-safe.
void writeAtStop(const char* text, std::size_t size);

}  // namespace thermowatch
