#include "pulsecap/background_output.h"

#include <cerrno>

namespace pulsecap {

BackgroundOutput::BackgroundOutput(std::FILE* out, std::size_t maxBytes)
    : out_(out), maxBytes_(maxBytes), thread_([this] { run(); }) {}

BackgroundOutput::~BackgroundOutput() { finish(); }

bool BackgroundOutput::take(std::string& text, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A failed file takes everything, unwritten: the failure is what is told.
  if (failed_ || finishing_) return true;
  if (wait || alwaysWait_) {
    changed_.wait(lock, [&] { return failed_ || held_ == 0 || held_ + text.size() <= maxBytes_; });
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

bool BackgroundOutput::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

int BackgroundOutput::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void BackgroundOutput::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void BackgroundOutput::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return finishing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // finishing, all written
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Each piece is a whole packet or more, flushed at once: a cut (a full
    // disk, a power cut) loses at most what was not yet handed on.
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out_) == text.size() && std::fflush(out_) == 0 &&
                         !std::ferror(out_);
    const int why = errno;
    lock.lock();
    held_ -= text.size();
    if (!written) {
      failed_ = true;
      error_ = why;
      queue_.clear();
      held_ = 0;
    }
    changed_.notify_all();
    if (failed_) {
      // Nothing more is written; wait for the end.
      changed_.wait(lock, [&] { return finishing_; });
      return;
    }
  }
}

}  // namespace pulsecap
