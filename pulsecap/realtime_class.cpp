#include "pulsecap/realtime_class.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

#include "cli/diagnostic.h"

namespace pulsecap {

bool enterRealtimeClass() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  if (sched_setscheduler(0, SCHED_RR, &param) == 0) return true;
  cli::diagnostic("pulsecap",
                  "listening in the normal scheduling class, the real-time one refused (%s): on a busy "
                  "board pulses may be missed, and a recording marks the time it did not look (\";lost\")",
                  std::strerror(errno));
  return false;
}

}  // namespace pulsecap
