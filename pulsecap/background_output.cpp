#include "pulsecap/background_output.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdio_ext.h>

#include "recording/whole_lines.h"

namespace pulsecap {

BackgroundOutput::BackgroundOutput(std::FILE* out, std::size_t maxBytes)
    : out_(out), maxBytes_(maxBytes), thread_([this] { run(); }) {}

BackgroundOutput::~BackgroundOutput() { finish(); }

bool BackgroundOutput::take(std::string& text, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A failed file takes everything, unwritten: the failure is what is told.
  if (failed_ || finishing_) return true;
  if (wait || alwaysWait_) {
    // In slices, so that a stop while the reader stalls is seen: after a
    // stop, a reader that takes nothing for a fifth of a second stalls.
    std::uint64_t seen = progress_;
    int still = 0;
    while (!(failed_ || held_ == 0 || held_ + text.size() <= maxBytes_)) {
      if (stopped() && still >= 10) {
        abandoned_ += text.size();
        text.clear();
        return true;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(20));
      still = progress_ == seen ? still + 1 : 0;
      seen = progress_;
    }
    if (failed_) return true;
  } else if (held_ > 0 && held_ + text.size() > maxBytes_) {
    return false;
  }
  held_ += text.size();
  queue_.push_back(std::move(text));
  text.clear();
  changed_.notify_all();
  return true;
}

static_assert(std::atomic<bool>::is_always_lock_free, "the listening loop's check of a failed write takes no lock");

bool BackgroundOutput::failed() const { return failed_.load(std::memory_order_acquire); }

int BackgroundOutput::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::size_t BackgroundOutput::abandoned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return abandoned_;
}

void BackgroundOutput::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  // Everything is written, unless a stop comes while the reader stalls:
  // then what is held is dropped and the write under way interrupted.
  std::uint64_t seen = progress_;
  int still = 0;
  while (!done_) {
    if (stopped() && still >= 10) {
      for (const std::string& t : queue_) abandoned_ += t.size();
      queue_.clear();
      held_ = 0;
      if (thread_.joinable() && signal_ != nullptr && *signal_ != 0) pthread_kill(thread_.native_handle(), *signal_);
    }
    changed_.wait_for(lock, std::chrono::milliseconds(20));
    still = progress_ == seen ? still + 1 : 0;
    seen = progress_;
  }
  const bool dropped = abandoned_ > 0;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  // What stdio still holds of an interrupted write would block the close.
  if (dropped) __fpurge(out_);
}

void BackgroundOutput::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return finishing_ || !queue_.empty(); });
    if (queue_.empty()) break;  // finishing, all written
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Each piece is a whole packet or more, flushed at once: a cut (a full
    // disk, a power cut) loses at most what was not yet handed on.
    // A regular file a write leaves cut short ends at its last whole line.
    int why = 0;
    const bool written = recording::writeWholeLines(out_, text.data(), text.size(), why);
    lock.lock();
    held_ -= std::min(held_, text.size());
    ++progress_;
    if (!written && why == EINTR && stopped()) {
      // Interrupted at a stop: dropped, not failed.
      abandoned_ += text.size();
      for (const std::string& t : queue_) abandoned_ += t.size();
      queue_.clear();
      held_ = 0;
      std::clearerr(out_);
      break;
    }
    if (!written) {
      error_ = why;
      failed_.store(true, std::memory_order_release);
      queue_.clear();
      held_ = 0;
    }
    changed_.notify_all();
    if (failed_) {
      // Nothing more is written; wait for the end.
      changed_.wait(lock, [&] { return finishing_; });
      break;
    }
  }
  done_ = true;
  changed_.notify_all();
}

}  // namespace pulsecap
