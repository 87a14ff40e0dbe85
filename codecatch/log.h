// codecatch's progress-text sink. Standard output belongs to the calling
// script (the code line, or "Wrong GPIO"), so progress text goes nowhere;
// the calls stay to mark each step. It takes a plain C string so that a
// call costs nothing, even straight after a lock pulse.
#pragma once

namespace codecatch {

inline void log(const char*) {}

}  // namespace codecatch
