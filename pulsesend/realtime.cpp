#include "pulsesend/realtime.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/diagnostic.h"

namespace pulsesend {

bool enterRealtime(const char* program) {
  std::string refused;
  sched_param param{};
  // Below the top, which the kernel's own threads may want.
  param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
  const bool fifo = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
  if (!fifo) {
    refused = std::string("the real-time FIFO class (") + std::strerror(errno) + ")";
    // A task of the normal class sleeps up to 50 us past its time by
    // default: the timer slack.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  }
  // What is mapped now: the plan, the program, its stack. Not what comes
  // later (MCL_FUTURE): every buffer of the send is sized before it, and a
  // lock on every later allocation makes one that passes the limit fail.
  if (mlockall(MCL_CURRENT) != 0)
    refused += (refused.empty() ? "" : " and ") + std::string("locked memory (") + std::strerror(errno) + ")";
  if (!refused.empty())
    cli::diagnostic(program, "sending without %s: edges may come late on a busy board", refused.c_str());
  return fifo;
}

}  // namespace pulsesend
