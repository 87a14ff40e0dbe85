// Whether the program runs with rights its caller lacks: set-user-ID or
// set-group-ID, or file capabilities (the kernel's AT_SECURE). What a caller
// may ask of it through the environment is then narrowed: no file written
// where the caller could not write one, and no file the caller names read
// with rights the caller lacks.
#pragma once

#include <sys/types.h>

namespace board {

bool runsWithRaisedPrivileges();

// While one lives, files are opened with the caller's own rights: with
// raised privileges the filesystem user and group IDs are the real ones
// (which also takes the file-access capabilities out of use), so that a
// file the caller could not read is refused ("Permission denied") and
// nothing of it is read, let alone echoed in an error. Without raised
// privileges it does nothing. Per thread, as the kernel keeps these IDs.
class CallerFileRights {
 public:
  CallerFileRights();
  ~CallerFileRights();
  CallerFileRights(const CallerFileRights&) = delete;
  CallerFileRights& operator=(const CallerFileRights&) = delete;

 private:
  bool narrowed_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace board
