#include "gpio/gpio_board.h"

#include <errno.h>  // program_invocation_short_name

#include <cstdio>

#include "gpio/monotonic_clock.h"

namespace board {
namespace {

// Before any setup, and after a failed one: every pin reads LOW.
class NoLine final : public InputLine {
 public:
  int level() override { return 0; }
  std::string description() const override { return ""; }
};

NoLine noLine;
MonotonicClock monotonicClock;

}  // namespace

Board::Board() : clock_(&monotonicClock), input_(&noLine) {}

Board::~Board() {
  // The backend's lines read the clock to the end (a recording times its
  // last span): they go first, and what is left reads no line of theirs.
  input_ = &noLine;
  output_ = nullptr;
  replay_ = nullptr;
  backend_.reset();
  clock_ = &monotonicClock;
  virtualClock_ = nullptr;
}

void Board::use(std::unique_ptr<Clock> clock, std::unique_ptr<LineBackend> backend, ReplaySource* replay) {
  // What the old backend's lines hold goes before the clock they read.
  input_ = &noLine;
  output_ = nullptr;
  replay_ = nullptr;
  backend_ = std::move(backend);
  ownedClock_ = std::move(clock);
  clock_ = ownedClock_ ? ownedClock_.get() : &monotonicClock;
  virtualClock_ = dynamic_cast<VirtualClock*>(clock_);
  if (backend_)
    if (InputLine* ready = backend_->readyInput()) input_ = ready;
  replay_ = replay;
  if (EdgeSource* edges = input_->edges()) edges->listenFromNow();
  endReported_ = false;
  writeLost_ = false;
  failure_ = {};
}

void Board::fail(SetupError error, std::string message) {
  use(nullptr, nullptr, nullptr);
  failure_ = {error, std::move(message)};
}

// Opens `pin`'s line through `open` into `into`; false, with the failure
// kept, when no backend is set up or the backend refuses the line.
template <typename Line, typename Open>
bool Board::openLine(int pin, const char* mode, Open open, Line*& into) {
  if (!backend_) {
    fail(SetupError::Hardware, "pinMode(" + std::to_string(pin) + mode +
                                   ") before a successful wiringPiSetup(): no GPIO backend is set up");
    return false;
  }
  SetupFailure failure;
  Line* line = open(*backend_, failure);
  if (line == nullptr) {
    fail(failure.error, std::move(failure.message));
    return false;
  }
  into = line;
  return true;
}

bool Board::makeInput(int pin) {
  return openLine(pin, "", [pin](LineBackend& b, SetupFailure& f) { return b.openInput(pin, f); }, input_);
}

bool Board::makeOutput(int pin) {
  return openLine(pin, ", OUTPUT", [pin](LineBackend& b, SetupFailure& f) { return b.openOutput(pin, f); },
                  output_);
}

void Board::write(int level) {
  if (output_ == nullptr) return;
  std::string error;
  if (output_->setLevel(level, error) || writeLost_) return;
  writeLost_ = true;
  lineLost(error);
}

void Board::lineLost(const std::string& why) {
  if (onLost_ != nullptr) {
    onLost_(why);
  } else {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  }
}

void Board::replayEnded() {
  if (endReported_) return;
  endReported_ = true;
  // A recording read as it plays (a pipe) can turn out bad further on: the
  // replay ends there, and the program hears why as a lost line.
  if (replay_ != nullptr && !replay_->error().empty()) {
    lineLost("GPIO_REPLAY: " + replay_->error());
    return;
  }
  // A recording cut mid-line plays up to the cut, which is said.
  if (replay_ != nullptr && !replay_->cut().empty() && !cutTold_)
    std::fprintf(stderr, "%s: GPIO_REPLAY: %s\n", program_invocation_short_name, replay_->cut().c_str());
  if (onEnd_) onEnd_();
}

void Board::noteLostEdges(unsigned count) {
  lostUnsaid_ += count;
  const std::uint64_t now = monotonicMicros();
  if (lostSaidAt_ != 0 && now - lostSaidAt_ < 60u * 1000000u) return;
  std::fprintf(stderr,
               "%s: %llu edge%s lost on the line (they came faster than they could be read); "
               "the pulses around %s fit no class%s\n",
               program_invocation_short_name, static_cast<unsigned long long>(lostUnsaid_),
               lostUnsaid_ == 1 ? "" : "s", lostUnsaid_ == 1 ? "it" : "them",
               lostSaidAt_ == 0 ? "" : " (since the last such line)");
  lostUnsaid_ = 0;
  lostSaidAt_ = now;
}

}  // namespace board
