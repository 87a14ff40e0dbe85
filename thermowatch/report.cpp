#include "thermowatch/report.h"

#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cli/standard_output.h"
#include "gpio/board.h"
#include "thermowatch/held_output.h"

namespace thermowatch {
namespace {

bool failed = false;
bool failing = false;  // the latest flush with something to write failed
bool listening = false;
// A failure before listening began, not said yet: whether listening goes on
// is not known until then.
std::string pending;
// Reports of a reading not written whole, so far, and when a line last said
// the output failed (the board's clock, us): a count at most once a minute.
std::uint64_t unwritten = 0;
std::uint64_t saidAt = 0;
std::string lastReason;
std::uint64_t unwrittenSaid = 0;  // the count the last such line gave
constexpr std::uint64_t kMinuteMicros = 60u * 1000000u;

// Each slot's line in two buffers: the one `current` names is whole at any
// time, for a signal handler to read, while the other is written.
constexpr std::size_t kSlots = static_cast<std::size_t>(StopSlot::Count);
constexpr std::size_t kLineMax = 1024;
char stopLines[kSlots][2][kLineMax];
volatile sig_atomic_t stopLengths[kSlots][2];
volatile sig_atomic_t stopCurrent[kSlots];
volatile sig_atomic_t stopSaid = 0;

void noteUnwritten() {
  if (unwritten == unwrittenSaid) {
    pendingAtStop(StopSlot::Output, "");
    return;
  }
  pendingAtStop(StopSlot::Output, "thermowatch: standard output failed (" + lastReason + "): " +
                                      std::to_string(unwritten) + " report" + (unwritten == 1 ? "" : "s") +
                                      " of a reading not written in all");
}

void sayPending() {
  if (pending.empty()) return;
  std::fprintf(stderr, "thermowatch: cannot write to standard output: %s (said once)\n", pending.c_str());
  pending.clear();
}

}  // namespace

void flushOutput() {
  const char* reason = nullptr;
  // A flush with nothing to write says nothing of the output: a write that
  // failed earlier has been noted already.
  const bool anything = __fpending(stdout) > 0 || std::ferror(stdout);
  const bool flushed = cli::flushStandardOutput(reason);
  if (anything) failing = !flushed;
  if (!flushed) lastReason = reason;
  if (flushed || failed) return;
  failed = true;
  saidAt = board::micros();
  if (!listening) {
    // Said when listening begins, or at exit if it never does.
    pending = reason;
    std::atexit(sayPending);
    return;
  }
  std::fprintf(stderr,
               "thermowatch: cannot write to standard output: %s; listening goes on "
               "(said once)\n",
               reason);
}

void beginListening() {
  listening = true;
  if (pending.empty()) return;
  saidAt = board::micros();
  std::fprintf(stderr,
               "thermowatch: cannot write to standard output: %s; listening goes on "
               "(said once)\n",
               pending.c_str());
  pending.clear();
}

bool outputFailed() { return failed; }

void pendingAtStop(StopSlot slot, const std::string& line) {
  const std::size_t i = static_cast<std::size_t>(slot);
  const int next = stopCurrent[i] == 0 ? 1 : 0;
  std::string text = line.empty() ? line : line + "\n";
  if (text.size() > kLineMax) text = text.substr(0, kLineMax - 1) + "\n";
  text.copy(stopLines[i][next], text.size());
  stopLengths[i][next] = static_cast<sig_atomic_t>(text.size());
  stopCurrent[i] = next;
}

void sayPendingAtStop() {
  if (stopSaid) return;
  stopSaid = 1;
  drainHeldOutputAtStop();
  for (std::size_t i = 0; i < kSlots; ++i) {
    const int c = stopCurrent[i];
    writeAtStop(stopLines[i][c], static_cast<std::size_t>(stopLengths[i][c]));
  }
}

bool outputFailing() { return failing; }

void log(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  flushOutput();
}

std::string longToString(long value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

void printReading(const protocols::ProbeReading& reading) {
  bool whole = true;
  log("------------------------------");
  whole = whole && !failing;
  log("Donnees detectees");
  whole = whole && !failing;
  std::printf("temperature = %u C\n", static_cast<unsigned>(reading.temperature));
  flushOutput();
  whole = whole && !failing;
  std::printf("positif = %u\n", static_cast<unsigned>(reading.positive));
  flushOutput();
  whole = whole && !failing;
  std::printf("code sonde = %u\n", static_cast<unsigned>(reading.probe_code));
  flushOutput();
  whole = whole && !failing;
  if (whole) return;
  // The first failure is said once, as it comes; how many reports are lost
  // since is said again while the output fails, at most once a minute.
  ++unwritten;
  const std::uint64_t now = board::micros();
  if (!listening || now - saidAt < kMinuteMicros) {
    noteUnwritten();
    return;
  }
  std::fprintf(stderr,
               "thermowatch: standard output still fails (%s): %llu report%s of a reading not written so "
               "far; listening goes on\n",
               lastReason.c_str(), static_cast<unsigned long long>(unwritten), unwritten == 1 ? "" : "s");
  saidAt = now;
  unwrittenSaid = unwritten;
  noteUnwritten();
}

}  // namespace thermowatch
