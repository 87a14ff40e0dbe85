// A lock on a regular file being recorded into, so that a second recording
// into it (pulsecap's -o or standard output, a sender's GPIO_RECORD) is
// refused instead of the two writing over each other. An advisory lock on
// the whole file (fcntl): every program here takes it before it empties
// the file.
#pragma once

#include <string>

namespace recording {

struct WriteLock {
  bool refused = false;  // another process holds the lock
  long holder = 0;       // its process id, when the kernel told it; 0 else
};

// Locks the file open for writing on `fd`. Anything but a regular file
// (a pipe, a FIFO, a device) is not locked and never refused. A kernel
// built without file locks refuses every lock and cannot say who holds one:
// such a file is written unlocked. A holder that let go between the two
// calls is tried again.
WriteLock lockForWriting(int fd);

// "WHAT is being recorded into by process N: record into another file"
// (or "by another process" when its id is not known).
std::string lockRefusal(const std::string& what, const WriteLock& lock);

}  // namespace recording
