// A board: the one clock and the one backend a run has chosen, with the
// input line and the output line opened on it, and what happens when the
// line is lost or a replay ends. The wiringPi-named calls of board.h are a
// thin facade over the current one; nothing of it is global but which board
// that is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpio/clock.h"
#include "gpio/input_line.h"
#include "gpio/line_backend.h"
#include "gpio/output_line.h"
#include "gpio/replay_source.h"
#include "gpio/setup_error.h"

namespace board {

class Board {
 public:
  using ReplayEndHandler = void (*)();
  using LineLostHandler = void (*)(const std::string& why);

  // No backend: every pin reads LOW, none can be opened, and the clock is
  // the monotonic one.
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Puts `backend`, on `clock`, behind the board in place of what was there
  // (which goes), and forgets any setup failure. `replay` is the backend's
  // replayed input, if it has one; its edges start listening now.
  void use(std::unique_ptr<Clock> clock, std::unique_ptr<LineBackend> backend, ReplaySource* replay);

  // Drops the backend, as use() with none, and says why: setupFailure().
  void fail(SetupError error, std::string message);
  const SetupFailure& setupFailure() const { return failure_; }

  // wiringPi's pinMode: an input, or with `output`, an output driven LOW.
  // False, the backend dropped and setupFailure() saying why, when the pin
  // cannot be opened so (or there is no backend).
  bool makeInput(int pin);
  bool makeOutput(int pin);

  // The hot path of a poll: one call on the line, one on the clock.
  int read() { return input_->level(); }
  Clock& clock() { return *clock_; }

  // Drives the output line; before any output, nothing. A failed write is
  // a lost line, said once (lineLost()).
  void write(int level);

  // Polls of a replay on the virtual clock, worked out at once: the line
  // holds `level` for `count` polls (a level read, then a clock read that
  // moves the clock 1 us) from the clock's `from`. False where each poll
  // must be made: another clock or backend, edge timing, the recording's
  // end reached.
  bool steadyPolls(int& level, std::uint64_t& from, std::uint64_t& count) {
    if (virtualClock_ == nullptr || replay_ == nullptr || input_ != replay_ || replay_->edges() != nullptr)
      return false;
    return replay_->steady(level, from, count);
  }
  // Makes `levelReads` level reads and `clockReads` clock reads of such
  // polls at once.
  void skipPolls(std::uint64_t levelReads, std::uint64_t clockReads) {
    replay_->countReads(levelReads);
    virtualClock_->sleepFor(clockReads * kVirtualPollMicros);
  }

  InputLine& input() { return *input_; }
  OutputLine* output() { return output_; }
  ReplaySource* replay() { return replay_; }

  // The handlers the backend's lines call through.
  void onReplayEnd(ReplayEndHandler handler) { onEnd_ = handler; }
  void onLineLost(LineLostHandler handler) { onLost_ = handler; }
  void lineLost(const std::string& why);
  void replayEnded();
  // The replayed recording's cut has been said (at setup): not again at
  // its end.
  void cutTold() { cutTold_ = true; }

  // Counts edges the edge source lost; says so on standard error, with the
  // count, at most once a minute (of the monotonic clock, whatever the
  // board's).
  void noteLostEdges(unsigned count);

 private:
  template <typename Line, typename Open>
  bool openLine(int pin, const char* mode, Open open, Line*& into);

  // The clock before destruction of the backend that reads it goes.
  std::unique_ptr<Clock> ownedClock_;
  Clock* clock_;
  VirtualClock* virtualClock_ = nullptr;  // clock_, when it is the virtual clock
  std::unique_ptr<LineBackend> backend_;
  InputLine* input_;              // never null: the hot loop reads through it
  OutputLine* output_ = nullptr;  // the line pinMode made an output, if any
  ReplaySource* replay_ = nullptr;
  SetupFailure failure_;
  ReplayEndHandler onEnd_ = nullptr;
  bool endReported_ = false;
  bool cutTold_ = false;
  LineLostHandler onLost_ = nullptr;
  bool writeLost_ = false;  // a write has failed and been said
  // Lost edges: counted, and said at most once a minute.
  std::uint64_t lostUnsaid_ = 0;
  std::uint64_t lostSaidAt_ = 0;  // monotonic us of the last line; 0: never
};

}  // namespace board
