// Whether the program runs with rights its caller lacks: set-user-ID or
// set-group-ID, or file capabilities (the kernel's AT_SECURE). What a caller
// may ask of it through the environment is then narrowed: no file written
// where the caller could not write one.
#pragma once

namespace board {

bool runsWithRaisedPrivileges();

}  // namespace board
