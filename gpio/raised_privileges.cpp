#include "gpio/raised_privileges.h"

#include <sys/auxv.h>
#include <sys/fsuid.h>
#include <unistd.h>

namespace board {

bool runsWithRaisedPrivileges() { return getauxval(AT_SECURE) != 0; }

CallerFileRights::CallerFileRights() {
  if (!runsWithRaisedPrivileges()) return;
  narrowed_ = true;
  // Group first: once the user ID is the caller's, changing the group may
  // no longer be allowed. Each call returns the ID it replaces.
  gid_ = static_cast<gid_t>(setfsgid(getgid()));
  uid_ = static_cast<uid_t>(setfsuid(getuid()));
}

CallerFileRights::~CallerFileRights() {
  if (!narrowed_) return;
  setfsuid(uid_);
  setfsgid(gid_);
}

}  // namespace board
