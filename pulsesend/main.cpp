// pulsesend: sends frames and recordings through a 433 MHz transmitter whose
// DATA input is on a GPIO pin: each edge at its own deadline, the line LOW
// whatever ends the send. Everything is read and checked before the line is
// opened, so that a bad item sends nothing.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/diagnostic.h"
#include "cli/environment_help.h"
#include "cli/exit_status.h"
#include "cli/help_text.h"
#include "cli/setup_failure.h"
#include "cli/standard_output.h"
#include "cli/usage_error.h"
#include "gpio/board.h"
#include "gpio/clock.h"
#include "gpio/gpio_board.h"
#include "gpio/raised_privileges.h"
#include "gpio/recording_line.h"
#include "gpio/timed_sender.h"
#include "protocols/protocol_list.h"
#include "pulse/pulse_scale.h"  // parsePulseScale
#include "pulsesend/options.h"
#include "pulsesend/pin_line.h"
#include "pulsesend/plan_checks.h"
#include "pulsesend/recording_item.h"
#include "pulsesend/send_plan.h"
#include "pulsesend/send_run.h"
#include "pulsesend/stop_signals.h"

namespace {

constexpr const char* kProgram = "pulsesend";

std::string usageText() {
  std::string text =
      "Usage: pulsesend [OPTION]... PIN ITEM...\n"
      "  or:  pulsesend [OPTION]... --bcm GPIO ITEM...\n"
      "Send each ITEM in turn on wiringPi pin PIN, the DATA input of a 433 MHz\n"
      "transmitter: HIGH sends the carrier, LOW is silence. Every item is read\n"
      "and checked before the pin is opened; the line is LOW again whatever ends\n"
      "or stops the send (its end, an error, any signal but SIGKILL and SIGSTOP).\n"
      "\n"
      "Items, as pulsegen takes them:\n";
  bool rcSwitch1Listed = false;
  for (const protocols::Protocol& p : protocols::protocols()) {
    text += "  " + protocols::itemHelp(p) + "\n";
    rcSwitch1Listed = rcSwitch1Listed || std::string(p.name) == "rcswitch1";
  }
  // rc-switch's protocol 1 is EV1527's frame, on the other list: taken all the same.
  const protocols::Protocol* rcSwitch1 = protocols::findProtocol("rcswitch1");
  if (!rcSwitch1Listed && rcSwitch1 != nullptr) text += "  " + protocols::itemHelp(*rcSwitch1) + "\n";
  text +=
      "  raw:LOW[,LOW]...          LOW pulses of the given lengths, sent like a frame\n"
      "  high:US                   hold the line HIGH for US\n"
      "  low:US                    hold the line LOW for US\n"
      "  FILE.ook, FILE.vcd        a recording (OOK pulse data or a Value Change\n"
      "                            Dump), sent as it stands\n"
      "At most " + std::to_string(pulsesend::kMaxItems) + " items a send, whose recordings hold at most " +
      std::to_string(pulsesend::kMaxRecordingLines) + " lines\n"
      "together (a HIGH and its LOW a line): more is refused, nothing sent.\n"
      "\n"
      "Options:\n"
      "  --repeat N     send each frame N times, 1 or more (default: the\n"
      "                 protocol's own: Nexus 12, EV1527 and rc-switch 10, back\n"
      "                 to back; the probe and the remote once); recordings are\n"
      "                 sent once\n"
      "  --gap MS       hold the line LOW for MS ms between items (default 0;\n"
      "                 each frame ends with a LOW of 10 ms of its own)\n"
      "  --bcm GPIO     the pin as a BCM GPIO number (0..27; 27 is wiringPi pin\n"
      "                 2, header pin 13) instead of PIN\n"
      "  --max-high US  let the line be HIGH for up to US us at a time (the\n"
      "                 carrier on that long); default: no longer than the\n"
      "                 longest HIGH of any protocol's frame, " + std::to_string(pulsesend::longestProtocolHigh()) + " us (times\n"
      "                 PULSE_SCALE above 1); a longer high: or HIGH of a\n"
      "                 recording is refused\n"
      "  -v, --verbose  first the pin, its GPIO and header pin and the line;\n"
      "                 after the send, on standard error: a line for each frame\n"
      "                 that came late, then for each item its edges, how long\n"
      "                 it lasted and how late its edges came (median, 99th\n"
      "                 percentile, worst); then one for all\n"
      "  -h, --help     show this help\n"
      "  --version      show the version\n"
      "\n"
      "It sends in the real-time FIFO class with its memory locked when allowed\n"
      "to (else it says so once on standard error and sends anyway): each edge\n"
      "at its own deadline, asleep until a little before it, then reading the\n"
      "clock until it. A frame of a protocol (each repeat of a burst) is cut as\n"
      "soon as one of its edges comes later than its windows allow: the line\n"
      "LOW for 25 ms, then the frame sent again whole, up to 5 times; a line at\n"
      "the end says how many were. Recordings, holds and raw: frames are never\n"
      "cut: one whose edges came later than the narrowest windows of a protocol\n"
      "allow is said. SIGTSTP, SIGTTIN and SIGTTOU stop it with the line LOW;\n"
      "after SIGCONT the frame under way is sent again whole. Nothing is written\n"
      "to standard output.\n"
      "\n";
  text +=
      "Exit status:\n"
      "  0    sent\n"
      "  1    a write to the line failed (GPIO_RECORD's file: full, closed), or\n"
      "       a frame could not be sent on time: cut at each of 6 sends (the\n"
      "       rest is sent), or a recording's or raw: frame's edges came later\n"
      "       than the narrowest windows of a protocol allow\n"
      "  2    usage error, a bad item or recording (one cut short included),\n"
      "       --repeat 0, a HIGH longer than --max-high, a pin that another\n"
      "       program holds, a GPIO_RECORD file another program records into,\n"
      "       GPIO_RECORD with GPIO_BACKEND (or in a program with raised\n"
      "       privileges), or PULSE_SCALE or a GPIO_ setting unusable: nothing sent\n"
      "  255  GPIO setup failed, or the line was lost while sending\n"
      "  128+N  ended by signal N, any whose default ends a process (the line\n"
      "       LOW first, a recording whole)\n"
      "\n";
  // PULSE_SCALE means here what a transmitter's clock does to what it sends.
  static const cli::EnvironmentTable sendScale = {
      {"PULSE_SCALE", "FACTOR",
       "every pulse and HIGH time of a frame item times FACTOR, 0.5 to 2, as a transmitter whose clock runs "
       "off sends them: 0.96 for one 4% fast (default 1); recordings are sent as they stand; a frame that "
       "FACTOR takes out of its protocol's windows is said on standard error, and sent"},
      {"GPIO_PIN_NUMBERING", "HOW", "'bcm': PIN is a BCM GPIO number; 'wiringpi' (default): a wiringPi pin number"},
  };
  text += cli::environmentHelp(cli::joined({board::environmentVariables(), sendScale}));
  text += "\n";
  text += board::backendsHelp();
  return text;
}

// Ends the way the signal asks, now that the line is LOW and what was
// written is whole: by the signal itself, as a parent expects.
[[noreturn]] void endBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
  cli::guardStandardStreams();
  // A standard error that nothing reads never holds a send or its status:
  // a line waits for room a fifth of a second at most, and is dropped.
  cli::boundDiagnosticWaits(200);
  pulsesend::Options options;
  std::string error;
  switch (pulsesend::readOptions(argc, argv, options, error, std::getenv("GPIO_PIN_NUMBERING"))) {
    case pulsesend::Command::Help:
      return cli::writeHelp(kProgram, usageText()) ? cli::kExitOk : cli::kExitWriteFailed;
    case pulsesend::Command::Version:
      return cli::printVersion(kProgram);
    case pulsesend::Command::Bad:
      return cli::usageError(kProgram, error);
    case pulsesend::Command::Send:
      break;
  }
  double scale = 1;
  if (!pulse::parsePulseScale(std::getenv("PULSE_SCALE"), scale, error)) {
    cli::diagnostic(kProgram, "%s", error.c_str());
    return cli::kExitUsage;
  }
  pulsesend::SendPlan plan;
  {
    // Every item file is opened with the caller's own rights.
    const board::CallerFileRights callerRights;
    if (!pulsesend::planSend(options, scale, plan, error)) return cli::usageError(kProgram, error);
  }
  const std::uint64_t maxHigh = options.maxHighGiven ? options.maxHighMicros : pulsesend::defaultMaxHigh(scale);
  if (!pulsesend::checkLongestHigh(plan, maxHigh, options.maxHighGiven, error))
    return cli::usageError(kProgram, error);
  for (const std::string& warning : pulsesend::scaleWarnings(options, scale))
    cli::diagnostic(kProgram, "%s", warning.c_str());

  // From here a stop signal ends the send with the line LOW, and a write
  // into a recording that waits for room gives up at it. A reader that goes
  // away or a file size limit is a write that fails with its reason, not a
  // death by signal.
  pulsesend::catchStopSignals();
  board::RecordingLine::stopWaitingWhen(&pulsesend::stopFlag());
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (board::wiringPiSetup() != 0 || board::pinMode(options.pin, board::OUTPUT) != 0)
    return cli::setupFailed(kProgram, board::setupError() == board::SetupError::BadSetting,
                            board::setupErrorMessage());
  board::Board& b = board::currentBoard();
  board::OutputLine& line = *b.output();
  if (options.verbose) cli::diagnostic(kProgram, "%s", pulsesend::pinLine(options.pin, line.description()).c_str());
  // A recording sink left set (a shell, a settings file) is never taken for
  // a send on the air: said every time.
  const char* record = std::getenv("GPIO_RECORD");
  if (record != nullptr && *record != '\0')
    cli::diagnostic(kProgram, "GPIO_RECORD: the send goes into the recording %s, not on a line", record);
  const bool virtualClock = dynamic_cast<board::VirtualClock*>(&b.clock()) != nullptr;
  bool stopped = false;
  const int status = pulsesend::runSend(kProgram, line, b.clock(), !virtualClock, plan, options, stopped);
  // A stop signal that came while the last lines were written ends it too.
  if (stopped || pulsesend::stopFlag()) endBySignal(pulsesend::stopSignal());
  return status;
}
