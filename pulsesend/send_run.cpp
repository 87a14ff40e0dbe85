#include "pulsesend/send_run.h"

#include <string>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "gpio/frame_sender.h"
#include "pulsesend/lateness.h"
#include "pulsesend/plan_frames.h"
#include "pulsesend/realtime.h"
#include "pulsesend/send_lateness.h"
#include "pulsesend/stop_signals.h"

namespace pulsesend {

int runSend(const char* program, board::OutputLine& line, board::Clock& clock, bool realClock, const SendPlan& plan,
            const Options& options, bool& stopped) {
  PlanFrames frames(plan);
  SendLateness lateness(plan.items.size(), options.verbose);
  board::FramesReport report;
  report.late.reserve(board::kKeptLateSends);
  const bool fifo = realClock && enterRealtime(program);

  board::FrameSendOptions send;
  send.send.stop = &stopFlag();
  send.suspendFlag = &suspendFlag();
  send.suspend = suspendBy;
  send.continued = &continuedCount();
  // A wakeup from clock_nanosleep comes some tens of us late on a busy
  // board: the spin before each deadline covers that (with SCHED_FIFO it
  // holds its CPU only for as long).
  send.send.spinNanos = 200000;
  // In the normal class a spin is CPU time the scheduler counts against
  // it: spinning 200 us before each edge of 350 us would make pulsesend a
  // busy loop itself, preempted for milliseconds beside another one. There
  // it sleeps to 50 us before each edge instead, with the least timer slack.
  if (!fifo) send.send.spinNanos = 50000;
  const bool sent = board::sendFrames(line, clock, frames, send, &lateness, report);
  std::string finishError;
  const bool finished = line.finish(finishError);

  // A write into a recording given up at a stop signal ends the same way.
  if (report.stopped || stopFlag()) {
    if (!finished) cli::diagnostic(program, "%s", finishError.c_str());
    stopped = true;
    return 128 + stopSignal();
  }
  stopped = false;
  if (!sent) {
    cli::diagnostic(program, "%s", report.error.c_str());
    return line.lost() ? cli::kExitGpioFailed : cli::kExitWriteFailed;
  }
  if (!finished) {
    cli::diagnostic(program, "%s", finishError.c_str());
    return cli::kExitWriteFailed;
  }
  if (options.verbose) {
    for (const board::FramesReport::LateSend& late : report.late)
      cli::diagnostic(program, "%s", lateFrameLine(plan, late).c_str());
    if (report.lateDropped > 0)
      cli::diagnostic(program, "%zu more sends of frames were cut for lateness", report.lateDropped);
    if (report.stoppedResends > 0)
      cli::diagnostic(program, "%u %s sent again whole after the process was stopped", report.stoppedResends,
                      report.stoppedResends == 1 ? "frame" : "frames");
    for (std::size_t i = 0; i < plan.items.size(); ++i)
      cli::diagnostic(program, "%s", sentLine(plan.items[i], lateness.of(i)).c_str());
    if (plan.items.size() > 1) {
      PlannedItem all;
      all.text = std::to_string(plan.items.size()) + " items";
      all.endMicros = plan.micros();
      cli::diagnostic(program, "%s", sentLine(all, lateness.all()).c_str());
    }
  }
  int status = cli::kExitOk;
  // What no window of its own guards, said when it came later than any
  // protocol's windows allow: it may hold a frame a receiver now reads
  // otherwise.
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const PlannedItem& item = plan.items[i];
    if ((item.recording || item.raw) && lateness.maxNanos(i) > narrowestMarginNanos()) {
      cli::diagnostic(program, "%s", lateUnguardedLine(item, lateness.maxNanos(i)).c_str());
      status = cli::kExitWriteFailed;
    }
  }
  if (report.resends > 0) cli::diagnostic(program, "%s", resentLine(report).c_str());
  if (report.spoiled > 0) {
    cli::diagnostic(program, "%s", spoiledLine(report).c_str());
    status = cli::kExitWriteFailed;
  }
  return status;
}

}  // namespace pulsesend
