#include "pulsesend/realtime.h"

#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/diagnostic.h"

namespace pulsesend {

void enterRealtime(const char* program) {
  std::string refused;
  sched_param param{};
  // Below the top, which the kernel's own threads may want.
  param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
  if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
    refused = std::string("the real-time FIFO class (") + std::strerror(errno) + ")";
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
    refused += (refused.empty() ? "" : " and ") + std::string("locked memory (") + std::strerror(errno) + ")";
  if (!refused.empty())
    cli::diagnostic(program, "sending without %s: edges may come late on a busy board", refused.c_str());
}

}  // namespace pulsesend
