// What keeps a send on time on a busy board: the real-time FIFO class, so
// that no ordinary process runs in place of an edge, and memory locked, so
// that no page fault comes in the middle of a frame. Either may be refused
// (no CAP_SYS_NICE, no CAP_IPC_LOCK or too low a limit): the send goes on
// without it, and says so once. What is locked is what is mapped when it
// is called (the plan, the program, its stack), not every allocation
// after it.
#pragma once

namespace pulsesend {

// Switches this process to SCHED_FIFO and locks its memory, as far as it
// is allowed to; says on standard error, in one line naming `program`,
// what was refused. True when in the FIFO class. Outside it, the timer
// slack is set to its least, so that a sleep ends when it was asked to.
bool enterRealtime(const char* program);

}  // namespace pulsesend
