// thermowatch's console text: progress lines and the reading report.
#pragma once

#include <string>

#include "protocols/probe.h"

namespace thermowatch {

// Writes `text` and an end of line to standard output, flushed.
void log(const std::string& text);

// Flushes standard output. The first time a write to it fails, says so on
// standard error; thermowatch goes on listening and running php whatever
// becomes of its output. A failure before listening begins is said when it
// begins ("listening goes on"), or at exit when setup fails first.
void flushOutput();

// Marks the start of listening, for what flushOutput() says.
void beginListening();

// Whether any write to standard output has failed so far.
bool outputFailed();

// Whether the latest flush that had something to write failed: the output
// fails now (a later write may succeed again, as on a disk with room again).
bool outputFailing();

// Decimal text of `value`: no padding, "-" before a negative value.
std::string longToString(long value);

// The report of one good frame: separator, "Donnees detectees", then the
// temperature, sign flag and probe code lines. While standard output fails,
// the reports not written are counted, and the count said on standard
// error at most once a minute (of the board's clock).
void printReading(const protocols::ProbeReading& reading);

// Counts not said yet when thermowatch stops (reports not written, php's
// failures since their last line) are said once at the stop. Each kind has
// a slot holding its line, kept up to date as the count grows; an empty
// line: nothing pending.
enum class StopSlot { Output, ScriptFailed, ScriptNotStarted, OutputStalled, ErrorStalled, Count };
void pendingAtStop(StopSlot slot, const std::string& line);

// Writes what standard output and error hold for a stalled reader
// (held_output.h), then the pending lines, to standard error, once: later
// calls write nothing. Never waits on a reader that takes nothing. Safe in
// a signal handler, for a stop by signal.
void sayPendingAtStop();

}  // namespace thermowatch
