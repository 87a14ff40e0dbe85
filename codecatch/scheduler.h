// Moving codecatch between the real-time and the normal scheduling class.
// Failures are reported with perror and otherwise ignored: without the right
// to change class the program carries on in the normal class.
#pragma once

namespace codecatch {

// Round-robin real-time class at its highest priority.
void scheduler_realtime();

// Back to the normal class.
void scheduler_standard();

}  // namespace codecatch
