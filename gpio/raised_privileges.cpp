#include "gpio/raised_privileges.h"

#include <sys/auxv.h>

namespace board {

bool runsWithRaisedPrivileges() { return getauxval(AT_SECURE) != 0; }

}  // namespace board
