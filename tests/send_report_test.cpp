// bench/send_report.sh reads back what pulsesend -v says of its lateness,
// for the sending figures of the bench: each figure from pulsesend's own
// lines, one frame and several alike.
#include <gtest/gtest.h>

#include <string>

#include "pulsesend/lateness.h"
#include "support/run_program.h"

namespace {

using namespace testing_support;

// What the function `name` of bench/send_report.sh prints for a standard
// error of pulsesend that holds `lines` (each "pulsesend: " + line).
std::string figure(const std::string& name, const std::vector<std::string>& lines) {
  const std::string file = makeTempDir() + "/err";
  std::string text;
  for (const std::string& l : lines) text += "pulsesend: " + l + "\n";
  writeFile(file, text);
  const RunResult r = run({"sh", "-c", ". \"$0\" && " + name + " \"$1\"", SOURCE_DIR "/bench/send_report.sh", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(SendReport, EachFigureIsReadFromTheLinesPulsesendWrites) {
  board::FramesReport report;
  report.resentLateNanos = 1400000;
  report.resentMarginNanos = 53100;
  report.spoiledLateNanos = 2000000;
  report.spoiledMarginNanos = 53100;
  pulsesend::PlannedItem all;
  all.text = "100 items";
  all.endMicros = 4000000;
  pulsesend::Lateness late;
  late.edges = 10700;
  late.medianNanos = 0;
  late.p99Nanos = 11100;
  late.maxNanos = 49900;
  const std::string sent = pulsesend::sentLine(all, late);
  struct Case {
    unsigned frames;
    const char* sentAgain;
    const char* stillLate;
  };
  for (const Case& c : {Case{1, "1 1400.0\n", "1\n"}, Case{3, "3 1400.0\n", "3\n"}, Case{12, "12 1400.0\n", "12\n"}}) {
    SCOPED_TRACE(c.frames);
    report.resends = c.frames;
    report.spoiled = c.frames;
    const std::vector<std::string> err{sent, pulsesend::resentLine(report), pulsesend::spoiledLine(report)};
    EXPECT_EQ(figure("sent_again_of", err), c.sentAgain);
    EXPECT_EQ(figure("still_late_of", err), c.stillLate);
    EXPECT_EQ(figure("lateness_of", err), "0.0 11.1 49.9\n");
  }
  // Nothing sent again, nothing given up; and a lateness with its worst
  // alone.
  late.quantiles = false;
  const std::vector<std::string> clean{pulsesend::sentLine(all, late)};
  EXPECT_EQ(figure("sent_again_of", clean), "0\n");
  EXPECT_EQ(figure("still_late_of", clean), "0\n");
  EXPECT_EQ(figure("lateness_of", clean), "? ? 49.9\n");
}

}  // namespace
