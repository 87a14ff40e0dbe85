// One wakeup late at every edge of an EV1527 burst, on an injected clock:
// what goes on the air, recorded, read by pulsecap and by rtl_433, holds no
// code but the one asked. A late edge past the frame's margin cuts the
// frame; the repeat is sent again whole, its sync first.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "gpio/clock.h"
#include "gpio/frame_sender.h"
#include "gpio/recording_line.h"
#include "pulsesend/plan_frames.h"
#include "pulsesend/send_plan.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

// A virtual clock, in ns, whose sleeps end late at chosen ones (counted
// from 0), as a wakeup that comes late does.
class LateSleepClock : public board::Clock {
 public:
  std::set<std::size_t> late;
  std::uint64_t lateNanos = 900000;
  std::size_t sleeps = 0;

  std::uint64_t micros() override { return now_ / 1000; }
  std::uint64_t nowMicros() override { return now_ / 1000; }
  std::uint64_t nowNanos() override { return now_; }
  void sleepUntil(std::uint64_t nanos) override {
    now_ = std::max(now_, nanos);
    if (late.count(sleeps++) != 0) now_ += lateNanos;
  }
  void spinUntil(std::uint64_t nanos) override { now_ = std::max(now_, nanos); }
  void sleepFor(std::uint64_t micros) override { now_ += micros * 1000; }

 private:
  std::uint64_t now_ = 0;
};

class SendLateEdge : public ReplayTest {
 protected:
  // `--repeat 2 ev1527:CODE` sent once for each edge position, that edge's
  // sleep 900 us late, all into one recording 300 ms apart; the number of
  // positions in `positions`.
  std::string recordEveryPosition(const std::string& name, double scale, std::size_t& positions,
                                  unsigned& resends) {
    pulsesend::Options o;
    o.items = {"ev1527:10863601"};
    o.repeat = 2;
    o.repeatGiven = true;
    pulsesend::SendPlan plan;
    std::string error;
    EXPECT_TRUE(pulsesend::planSend(o, scale, plan, error)) << error;
    // The edges of one send on time: one sleep each.
    {
      LateSleepClock clock;
      std::FILE* out = std::fopen("/dev/null", "w");
      board::RecordingLine line(out, "/dev/null", clock, 0, {});
      pulsesend::PlanFrames frames(plan);
      board::FramesReport report;
      EXPECT_TRUE(board::sendFrames(line, clock, frames, {}, nullptr, report));
      positions = clock.sleeps;
      std::string finishError;
      EXPECT_TRUE(line.finish(finishError)) << finishError;
    }
    const std::string path = dir + "/" + name;
    LateSleepClock clock;
    std::FILE* out = std::fopen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    board::RecordingLine line(out, path, clock, 0, {});
    resends = 0;
    for (std::size_t p = 0; p < positions; ++p) {
      clock.late = {clock.sleeps + p};
      pulsesend::PlanFrames frames(plan);
      board::FramesReport report;
      EXPECT_TRUE(board::sendFrames(line, clock, frames, {}, nullptr, report));
      EXPECT_EQ(report.spoiled, 0u);
      resends += report.resends;
      clock.sleepFor(300000);
    }
    std::string finishError;
    EXPECT_TRUE(line.finish(finishError)) << finishError;
    return path;
  }
};

TEST_F(SendLateEdge, NoCodeButTheOneAskedIsOnTheAirWhereverTheLateWakeupComes) {
  std::size_t positions = 0;
  unsigned resends = 0;
  const std::string file = recordEveryPosition("late.ook", 1, positions, resends);
  ASSERT_GT(positions, 100u);
  // Most positions late past the margin: cut and sent again.
  EXPECT_GT(resends, positions / 2);
  const std::vector<std::string> decoded = decodedJson(file);
  std::set<std::string> codes;
  for (const std::string& j : decoded) {
    const std::size_t at = j.find("\"code\":");
    codes.insert(j.substr(at + 7, j.find(',', at) - at - 7));
  }
  EXPECT_EQ(codes, std::set<std::string>{"10863601"});
  // Each send's second repeat, which the first one's sync opens, at least.
  EXPECT_GE(decoded.size(), positions);
}

TEST_F(SendLateEdge, Rtl433ReadsNoOtherCodeEither) {
  // rtl_433's generic EV1527 decoder takes a period of about 464 us: a
  // remote whose clock runs so.
  std::size_t positions = 0;
  unsigned resends = 0;
  const std::string file = recordEveryPosition("late-rtl.ook", 1.33, positions, resends);
  const RunResult r = runRtl433(dir, {"-r", file, "-R", "30", "-F", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> seen = lines(r.out);
  EXPECT_GE(seen.size(), positions);
  std::set<std::string> read;
  for (const std::string& o : seen) {
    const std::size_t id = o.find("\"id\" : "), cmd = o.find("\"cmd\" : ");
    ASSERT_NE(id, std::string::npos) << o;
    ASSERT_NE(cmd, std::string::npos) << o;
    read.insert(o.substr(id, o.find(',', id) - id) + " " + o.substr(cmd, o.find(',', cmd) - cmd));
  }
  EXPECT_EQ(read, (std::set<std::string>{"\"id\" : " + std::to_string(10863601 >> 8) + " \"cmd\" : " +
                                         std::to_string(10863601 & 0xff)}));
}

}  // namespace
