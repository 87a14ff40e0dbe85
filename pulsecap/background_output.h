// A file written on a thread of its own, through a bounded buffer, so that
// a reader that stalls (a pipe, ssh, a slow disk, Ctrl-S on a terminal)
// never stops the thread that listens to the line: a recording by polling
// would turn the time blocked into one span that never happened. When the
// buffer is full, text offered is refused and the writer that offered it
// accounts for what it lost (recording::OokWriter marks it ";lost").
#pragma once

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "recording/ook_writer.h"

namespace pulsecap {

class BackgroundOutput : public recording::TextOutput {
 public:
  // Writes to `out`, holding at most `maxBytes` not yet written.
  BackgroundOutput(std::FILE* out, std::size_t maxBytes);
  ~BackgroundOutput() override;
  BackgroundOutput(const BackgroundOutput&) = delete;
  BackgroundOutput& operator=(const BackgroundOutput&) = delete;

  bool take(std::string& text, bool wait) override;
  // Takes no lock: the listening loop asks at its polls.
  bool failed() const override;
  int error() const override;

  // Makes every take() wait for room, as on the virtual clock, where no
  // time passes while the writer waits and so none need be marked lost.
  void waitForRoom() { alwaysWait_ = true; }

  // Once `*flag` is set (a stop signal, `*signal` its number), nothing more
  // is waited for: what is offered or held unwritten is dropped and
  // counted, and a write the reader stalls is interrupted with `*signal`
  // (its handler is installed without SA_RESTART).
  void stopWhen(const volatile std::sig_atomic_t* flag, const volatile std::sig_atomic_t* signal) {
    stop_ = flag;
    signal_ = signal;
  }
  // Bytes dropped unwritten at a stop.
  std::size_t abandoned() const;

  // Waits until everything taken is written (or a write failed), and ends
  // the thread; nothing is taken after.
  void finish();

 private:
  void run();

  std::FILE* out_;
  const std::size_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t held_ = 0;  // bytes in queue_
  bool finishing_ = false;
  bool alwaysWait_ = false;
  bool done_ = false;  // the thread has ended
  std::size_t abandoned_ = 0;
  std::uint64_t progress_ = 0;  // writes done, to tell a stalled reader from a slow one
  const volatile std::sig_atomic_t* stop_ = nullptr;
  const volatile std::sig_atomic_t* signal_ = nullptr;
  bool stopped() const { return stop_ != nullptr && *stop_ != 0; }
  // Set under mutex_ once, by the writing thread; read without it, so that
  // the listening loop, which asks at its polls, takes no lock.
  std::atomic<bool> failed_{false};
  int error_ = 0;
  std::thread thread_;
};

}  // namespace pulsecap
