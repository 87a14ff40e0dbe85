// codecatch: captures one remote-control code on a GPIO pin and prints it as a
// decimal number for the calling script. Standard output carries only that
// number or "Wrong GPIO"; the exit status says which, or that nothing came.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cli/diagnostic.h"
#include "cli/environment_help.h"
#include "cli/exit_status.h"
#include "cli/formatted.h"
#include "cli/help_text.h"
#include "cli/pin_argument.h"
#include "cli/setup_failure.h"
#include "cli/standard_output.h"
#include "codecatch/code_length.h"
#include "codecatch/log.h"
#include "codecatch/protocol_choice.h"
#include "codecatch/receive.h"
#include "codecatch/scheduler.h"
#include "gpio/board.h"
#include "protocols/protocol_list.h"
#include "protocols/remote.h"
#include "pulse/pulse_scale.h"

namespace {

// codecatch's own statuses; see usageText().
constexpr int kExitCode = cli::kExitOk;
constexpr int kExitWrongGpio = 1;
constexpr int kExitUsage = cli::kExitUsage;
constexpr int kExitNoCode = 3;
constexpr int kExitNotDelivered = 4;

constexpr int kProbeSamples = 50;
constexpr unsigned kProbeIntervalMillis = 10;

int pin = 0;
int received_code = 0;  // level read by the latest presence-probe sample
int ok_code = 0;        // presence-probe samples that read HIGH
int wait_cycles = 1;    // frame attempts before giving up

std::string usageText() {
  return cli::formatted(
      "Usage: codecatch PIN\n"
      "   or: codecatch --protocol NAME PIN\n"
      "   or: codecatch --help | --version\n"
      "Capture one remote-control code on wiringPi pin PIN and print it in\n"
      "decimal on standard output. First checks, for about half a second, that\n"
      "the pin ever reads HIGH. Runs in the real-time scheduling class when\n"
      "allowed to.\n"
      "\n"
      "  --protocol NAME  catch a code of another remote's protocol instead: ev1527\n"
      "                   (its 24-bit code), rcswitch1 to rcswitch5 (rc-switch's\n"
      "                   protocols, 24-bit codes), in either case (EV1527); read\n"
      "                   from LOW pulses alone, so not rcswitch6, whose line is\n"
      "                   inverted. A longer code than the protocol's is no code:\n"
      "                   its length is said\n"
      "\n"
      "Standard output and exit status:\n"
      "  0    a code was received: its decimal value, one line\n"
      "  1    the pin never read HIGH: \"Wrong GPIO\"\n"
      "  2    usage error, or PULSE_SCALE, GPIO_REPLAY, GPIO_REPLAY_CLOCK,\n"
      "       GPIO_BACKEND or GPIO_TIMING unusable: nothing\n"
      "  3    no code received (the frame was rejected, a longer code than the\n"
      "       protocol's came, or a replay ended): nothing\n"
      "  4    a code was received but could not be written to standard output\n"
      "       (full, closed, its reader gone; --help too, when its text could not\n"
      "       be written)\n"
      "  255  GPIO setup failed, or the GPIO line was lost: nothing\n"
      "Diagnostics go to standard error.\n"
      "\n"
      "%s\n%s",
      cli::environmentHelp(cli::joined({board::environmentVariables(), pulse::pulseScaleVariable()})).c_str(),
      board::backendsHelp());
}

void replayEnded() {
  cli::diagnostic("codecatch", "the replayed recording ended before a code was received");
  std::exit(kExitNoCode);
}

// The line is gone: nothing on standard output, the status says it.
void lineLost(const std::string& why) {
  cli::diagnostic("codecatch", "%s", why.c_str());
  std::exit(cli::kExitGpioFailed);
}

// Standard output stays empty: the reason goes to standard error.
int setupFailed() {
  codecatch::log("WiringPI:Notfounded");
  return cli::setupFailed("codecatch", board::setupError() == board::SetupError::BadSetting,
                          board::setupErrorMessage());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace codecatch;

  scheduler_realtime();
  cli::guardStandardStreams();
  // A caller that stops reading must not end codecatch by SIGPIPE (141,
  // nothing said): the write fails instead, and the code goes to standard
  // error with status 4.
  signal(SIGPIPE, SIG_IGN);

  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return cli::printVersion("codecatch") == 0 ? kExitCode : kExitNotDelivered;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    return cli::writeHelp("codecatch", usageText()) ? kExitCode : kExitNotDelivered;
  }
  // --protocol NAME: another remote's frames, its code in decimal. The
  // option without both its name and the pin is a usage error, never a pin.
  const protocols::Protocol* other = nullptr;
  if (argc >= 2 && std::strncmp(argv[1], "--protocol", 10) == 0 && argc != 4) {
    std::fprintf(stderr, "Usage: codecatch --protocol NAME PIN (try 'codecatch --help')\n");
    return kExitUsage;
  }
  if (argc == 4 && std::strcmp(argv[1], "--protocol") == 0) {
    std::string error;
    other = remoteProtocol(argv[2], error);
    if (other == nullptr) {
      cli::diagnostic("codecatch", "%s", error.c_str());
      return kExitUsage;
    }
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "Usage: codecatch PIN (try 'codecatch --help')\n");
    return kExitUsage;
  }
  pin = cli::pinFromArgument(argv[1], "codecatch", stderr);

  pulse::SignalFormat frame;
  std::string scaleError;
  if (!pulse::scaledByEnvironment(other ? other->format : protocols::kRemoteFrame, frame, scaleError)) {
    cli::diagnostic("codecatch", "%s", scaleError.c_str());
    return kExitUsage;
  }

  if (board::wiringPiSetup() == -1) return setupFailed();
  board::onReplayEnd(replayEnded);
  board::onLineLost(lineLost);
  log("WiringPI:OK");
  if (board::pinMode(pin, board::INPUT) == -1) return setupFailed();
  log("GPIO configured");
  log("Waiting for signal ...");

  for (int sample = 0; sample < kProbeSamples; ++sample) {
    received_code = board::digitalRead(pin);
    if (received_code == 1) ++ok_code;
    board::delay(kProbeIntervalMillis);
  }
  if (ok_code == 0) {
    std::puts("Wrong GPIO");
    cli::closeStandardOutput("codecatch", "\"Wrong GPIO\"");  // status 1 either way
    std::exit(kExitWrongGpio);
  }

  unsigned longerCode = 0;  // bits of the code that ran on past the protocol's, if one did
  for (int attempt = 0; other != nullptr && attempt < wait_cycles; ++attempt) {
    bool ranOn = false;
    const std::optional<std::uint64_t> bits = receiveFrame(pin, frame, &ranOn);
    if (bits) {
      const std::uint64_t code = other->layout.whole ? *bits & protocols::fieldMax(*other->layout.whole)
                                                     : protocols::fieldValue(other->layout, *bits, 0);
      log("------------------------------");
      log("Code de la télécommande");
      std::printf("%llu\n", static_cast<unsigned long long>(code));
      const std::string what = "the code " + std::to_string(code);
      std::exit(cli::closeStandardOutput("codecatch", what.c_str()) ? kExitCode : kExitNotDelivered);
    }
    if (ranOn) longerCode = codeLengthHeard(pin, frame);
    log("Aucun code detecté");
  }
  for (int attempt = 0; other == nullptr && attempt < wait_cycles; ++attempt) {
    const std::optional<std::uint32_t> code = receiveRemoteFrame(pin, frame);
    if (code) {
      log("------------------------------");
      log("Code de la télécommande");
      std::printf("%u\n", static_cast<unsigned>(*code));
      // A caller must never read an empty output as a code: the code goes
      // to standard error too when standard output cannot take it.
      const std::string what = "the code " + std::to_string(*code);
      std::exit(cli::closeStandardOutput("codecatch", what.c_str()) ? kExitCode : kExitNotDelivered);
    }
    log("Aucun code detecté");
  }
  scheduler_standard();
  if (longerCode > kLongestCodeCounted) {
    cli::diagnostic("codecatch", "no code received: a code of more than %u bits came, where %s codes have %u",
                    kLongestCodeCounted, other->name, other->format.bits);
  } else if (longerCode > 0) {
    cli::diagnostic("codecatch", "no code received: a code of %u bits came, where %s codes have %u", longerCode,
                    other->name, other->format.bits);
  } else {
    cli::diagnostic("codecatch", "no code received: the frame was rejected");
  }
  return kExitNoCode;
}
