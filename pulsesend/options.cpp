#include "pulsesend/options.h"

#include "cli/arguments.h"
#include "gpio/header_pins.h"
#include "protocols/frame_item.h"

namespace pulsesend {

namespace {

// The longest --max-high: a day.
constexpr std::uint64_t kMaxHighLimit = 24ull * 3600u * 1000000u;

// The wiringPi pin of BCM GPIO `text`, for `what` ("--bcm", "PIN").
bool readBcmPin(const std::string& text, const std::string& what, int& pin, std::string& error) {
  std::uint64_t line = 0;
  if (!protocols::readWholeNumber(text, what, 1000, line, error)) return false;
  pin = board::wiringPiPinOfLine(static_cast<int>(line));
  if (pin < 0) {
    error = what + ": GPIO " + text + " is not on the 40-pin header (BCM numbering: 0..27)";
    return false;
  }
  return true;
}

}  // namespace

Command readOptions(int argc, char** argv, Options& options, std::string& error, const char* pinNumbering) {
  options = Options{};
  bool bcmNumbering = false;
  if (pinNumbering != nullptr && *pinNumbering != '\0') {
    const std::string numbering = pinNumbering;
    if (numbering != "bcm" && numbering != "wiringpi") {
      error = "GPIO_PIN_NUMBERING: '" + numbering + "' is neither 'wiringpi' nor 'bcm'";
      return Command::Bad;
    }
    bcmNumbering = numbering == "bcm";
  }
  bool bcmGiven = false;
  std::vector<std::string> positional;
  cli::Arguments args(argc, argv);
  while (args.next()) {
    const std::string arg = args.current();
    std::string value;
    if (arg == "-h" || arg == "--help") return Command::Help;
    if (arg == "--version") return Command::Version;
    if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--bcm" || arg == "--max-high") {
      if (!args.value(value)) {
        error = args.missingValue();
        return Command::Bad;
      }
      if (arg == "--bcm") {
        if (bcmGiven) {
          error = "--bcm given twice: give the pin once";
          return Command::Bad;
        }
        if (!readBcmPin(value, arg, options.pin, error)) return Command::Bad;
        bcmGiven = true;
        options.pinGivenAsBcm = true;
        continue;
      }
      if (!protocols::readWholeNumber(value, arg, kMaxHighLimit, options.maxHighMicros, error)) return Command::Bad;
      options.maxHighGiven = true;
    } else if (arg == "--repeat" || arg == "--gap") {
      if (!args.value(value)) {
        error = args.missingValue();
        return Command::Bad;
      }
      std::uint64_t n = 0;
      if (!protocols::readWholeNumber(value, arg, arg == "--repeat" ? 1000000 : kMaxGapMillis, n, error))
        return Command::Bad;
      if (arg == "--gap") {
        options.gapMillis = n;
        continue;
      }
      if (n == 0) {
        error = "--repeat 0 would send no frame: give 1 or more";
        return Command::Bad;
      }
      options.repeat = static_cast<unsigned>(n);
      options.repeatGiven = true;
    } else if (arg == "--") {
      while (args.next()) positional.push_back(args.current());
    } else if (args.isOption()) {
      error = args.unknownOption();
      return Command::Bad;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() > kMaxItems + (bcmGiven ? 0 : 1)) {
    error = std::to_string(positional.size() - (bcmGiven ? 0 : 1)) + " items: at most " +
            std::to_string(kMaxItems) + " are sent by one command";
    return Command::Bad;
  }
  if (bcmGiven) {
    if (positional.empty()) {
      error = "nothing to send: give at least one item";
      return Command::Bad;
    }
    options.items = positional;
    return Command::Send;
  }
  if (positional.empty()) {
    error = "no pin given: pulsesend PIN ITEM...";
    return Command::Bad;
  }
  if (positional.size() == 1) {
    error = "nothing to send: give at least one item";
    return Command::Bad;
  }
  if (bcmNumbering) {
    if (!readBcmPin(positional[0], "PIN", options.pin, error)) return Command::Bad;
    options.pinGivenAsBcm = true;
    options.items.assign(positional.begin() + 1, positional.end());
    return Command::Send;
  }
  std::uint64_t pin = 0;
  if (!protocols::readWholeNumber(positional[0], "PIN", 31, pin, error)) return Command::Bad;
  if (board::headerLineOffset(static_cast<int>(pin)) < 0) {
    error = "PIN: " + positional[0] + " is not on the 40-pin header";
    return Command::Bad;
  }
  options.pin = static_cast<int>(pin);
  options.items.assign(positional.begin() + 1, positional.end());
  return Command::Send;
}

}  // namespace pulsesend
