// One send of a plan, from its first edge to what is said of it: the
// frames made as they go, every buffer made (and the memory locked) before
// the first edge, then on standard error the frames cut and sent again, the
// lateness of what no window guards, and with -v each item's figures.
#pragma once

#include "gpio/clock.h"
#include "gpio/output_line.h"
#include "pulsesend/options.h"
#include "pulsesend/send_plan.h"

namespace pulsesend {

// Sends `plan` on `line`, in the real-time class when `realClock` and
// allowed. Returns the exit status; `stopped` when a stop signal ended the
// send (the line LOW, the line finished), for the caller to end by it.
int runSend(const char* program, board::OutputLine& line, board::Clock& clock, bool realClock, const SendPlan& plan,
            const Options& options, bool& stopped);

}  // namespace pulsesend
