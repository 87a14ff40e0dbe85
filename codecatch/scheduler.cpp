/*
 * Switches the calling thread, which pid 0 stands for, between scheduling classes with
 * sched_setscheduler().
 */
#include "codecatch/scheduler.h"

#include <sched.h>

#include <cstdio>

namespace codecatch {

void scheduler_realtime() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  if (sched_setscheduler(0, SCHED_RR, &param) == -1) {
    std::perror("Failed to switch to realtime scheduler.");
  }
}

void scheduler_standard() {
  sched_param param{};
  // SCHED_OTHER accepts no static priority but 0.
  param.sched_priority = 0;
  if (sched_setscheduler(0, SCHED_OTHER, &param) == -1) {
    std::perror("Failed to switch to normal scheduler.");
  }
}

}  // namespace codecatch
