#include "pulsecap/report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli/diagnostic.h"
#include "cli/exit_status.h"
#include "cli/standard_output.h"
#include "gpio/replay_line.h"
#include "protocols/protocol_list.h"
#include "pulsecap/frame_analysis.h"
#include "pulsecap/pulse_histogram.h"
#include "pulsecap/replayed_pulses.h"
#include "pulsecap/scale_search.h"
#include "pulsecap/scale_suggestion.h"
#include "recording/pulse_pair.h"
#include "recording/pulse_reader.h"
#include "recording/recording_file.h"
#include "recording/whole_lines.h"

namespace pulsecap {
namespace {

constexpr int kExitWriteFailed = cli::kExitWriteFailed;
constexpr int kExitUsage = cli::kExitUsage;

// The recording's lines on their way to the replayed line: their HIGH
// widths and lost marks counted as they pass.
class TalliedLines : public recording::PulseReader {
 public:
  explicit TalliedLines(recording::PulseReader& in) : in_(in) {}
  bool next(recording::PulsePair& p) override {
    if (!in_.next(p)) {
      // Passed on because the replay reads through this object and would otherwise see a failed
      // read as a plain end.
      error_ = in_.error();
      return false;
    }
    // A line whose mark is 0 adds no width. The lost count goes up by one for a line, however
    // large its `lost` value.
    if (p.mark > 0) highs.add(p.mark);
    lostLines += p.lost != 0;
    return true;
  }
  pulsecap::Histogram highs;
  unsigned long lostLines = 0;

 private:
  recording::PulseReader& in_;
};

// What a ";lost" line means in the recording `file`: the timing its
// ";recorded by pulsecap ..." header names (edge timing loses edges, poll
// timing marks what the output could not take), else either. A pipe has
// been read by then: either.
std::string lostCause(const std::string& file) {
  struct stat st {};
  bool poll = false, edge = false;
  // Opening a pipe a second time could block or find nothing, so the headers are looked for in
  // regular files alone.
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, 22, ";recorded by pulsecap ") != 0) continue;
      // The flags gather over all headers: a file with one header of each timing sets both and
      // gets the answer that names either cause.
      poll = poll || line.find(", poll timing") != std::string::npos;
      edge = edge || line.find(", edge timing") != std::string::npos;
    }
  }
  if (edge && !poll) return "edge timing lost edges there";
  if (poll && !edge) return "the output could not keep up there, in poll timing";
  return "edge timing lost edges there, or in poll timing the output could not keep up";
}

}  // namespace

int analyze(const std::string& file, const std::string& svgFile) {
  // A reader that goes away (| head) is a write that fails: told at the
  // end, and status 1, as for a recording.
  signal(SIGPIPE, SIG_IGN);
  // A file size limit too: "File too large", and the report ends at its
  // last whole line.
  signal(SIGXFSZ, SIG_IGN);
  const char* signal = std::getenv("GPIO_REPLAY_SIGNAL");
  recording::RecordingFile recording;
  if (!recording.open(file, signal ? signal : "")) {
    cli::diagnostic("pulsecap", "%s", recording.error().c_str());
    return kExitUsage;
  }
  // The pulses as a replay's pulse timer measures them, lost lines played
  // as a replay plays them.
  TalliedLines lines(recording);
  board::ReplayLine line(lines, true);
  pulsecap::ReplayedPulses replayed(line, true);

  const std::vector<pulsecap::MarkedWindow> windows = pulsecap::protocolWindows();
  const std::vector<pulsecap::MarkedWindow> lowWindows = pulsecap::windowsAt(windows, pulse::kLow);
  pulsecap::Histogram lows;
  pulsecap::WindowTally tally(lowWindows);
  unsigned long timeouts = 0;
  const std::vector<protocols::Protocol>& list = protocols::protocols();
  std::vector<pulsecap::AttemptTracker> trackers;
  std::vector<std::vector<pulsecap::Attempt>> shown(list.size());
  std::vector<unsigned long> decoded(list.size(), 0), failed(list.size(), 0);
  std::vector<std::unique_ptr<pulsecap::ScaleSearch>> searches;
  for (const protocols::Protocol& p : list) {
    trackers.emplace_back(p.format, p);
    searches.push_back(std::make_unique<pulsecap::ScaleSearch>(p));
  }
  constexpr std::size_t kShown = 50;
  std::vector<unsigned long> repeats(list.size(), 0);
  auto keep = [&](std::size_t k, const pulsecap::Attempt& a) {
    if (a.decoded && !a.counts)
      ++repeats[k];
    else
      (a.decoded ? decoded : failed)[k] += 1;
    if (shown[k].size() < kShown) shown[k].push_back(a);
  };
  pulsecap::Pulse p{};
  unsigned long pulses = 0;
  std::vector<std::size_t> highReaders;  // the protocols whose decoders read HIGHs
  for (std::size_t k = 0; k < list.size(); ++k)
    if (pulsecap::readsHighs(list[k].format)) highReaders.push_back(k);
  // Where the timer's call under way began: the end of the last LOW it
  // returned. A 0 is a timeout only when the call waited the timeout out;
  // else a LOW shorter than a poll, measured 0.
  std::uint64_t callStart = 0;
  while (replayed.next(p)) {
    if (p.level != pulse::kLow) {
      // The HIGH waited through: only the decoders that read HIGHs take it.
      for (std::size_t k : highReaders) {
        pulsecap::Attempt a;
        if (trackers[k].feed(p, a)) keep(k, a);
      }
      continue;
    }
    ++pulses;
    const bool timedOut = p.length == 0 && p.end - callStart >= static_cast<std::uint64_t>(pulse::kReceiverTimeoutMicros);
    callStart = p.end;
    if (timedOut) {
      ++timeouts;
    } else {
      lows.add(p.length);
      tally.add(p.length);
    }
    for (std::size_t k = 0; k < list.size(); ++k) {
      pulsecap::Attempt a;
      if (trackers[k].feed(p, a)) keep(k, a);
      searches[k]->feed(p);
    }
  }
  if (!line.error().empty()) {
    cli::diagnostic("pulsecap", "%s", line.error().c_str());
    return kExitUsage;
  }
  if (!recording.cut().empty()) cli::diagnostic("pulsecap", "%s", recording.cut().c_str());
  for (std::size_t k = 0; k < list.size(); ++k) {
    pulsecap::Attempt a;
    if (trackers[k].finish(a)) keep(k, a);
    searches[k]->finish();
  }

  // The report is made whole, then written in whole lines: a write cut
  // short (a file size limit) leaves the file at its last whole line.
  char* reportText = nullptr;
  std::size_t reportSize = 0;
  std::FILE* report = open_memstream(&reportText, &reportSize);
  if (report == nullptr) {
    cli::diagnostic("pulsecap", "cannot make the report: %s", std::strerror(errno));
    return kExitWriteFailed;
  }
  std::fprintf(report, "%s: %s as a replay's pulse timer measures them (polling, a replay's default timing)\n",
              file.c_str(), plural(pulses - timeouts, "LOW pulse", "LOW pulses").c_str());
  std::fprintf(report, "  %s (a second without a whole LOW pulse), not in the widths below\n",
              plural(timeouts, "timeout", "timeouts").c_str());
  if (lines.lostLines > 0)
    std::fprintf(report, "  %s marked lost (\";lost\": %s): their pulses fail, as they did live\n",
                plural(lines.lostLines, "line", "lines").c_str(), lostCause(file).c_str());
  std::fprintf(report, "\nLOW widths, us:\n%s\n", pulsecap::histogramText(lows, lowWindows).c_str());
  std::fprintf(report, "In each window:\n%s\n", pulsecap::windowCounts(tally).c_str());
  std::fprintf(report, "HIGH widths, us:\n%s\n", pulsecap::histogramText(lines.highs, pulsecap::windowsAt(windows, pulse::kHigh)).c_str());

  for (std::size_t k = 0; k < list.size(); ++k) {
    const protocols::Protocol& protocol = list[k];
    const std::string more =
        protocol.confirmations > 1
            ? ", " + plural(repeats[k], "repeat", "repeats") + " (a reading counts once " +
                  std::to_string(protocol.confirmations) + " frames in a row agree: no checksum)"
            : "";
    std::fprintf(report, "%s (%s): %s decoded, %s failed%s\n", protocol.name, pulsecap::bandsText(protocol.format).c_str(),
                plural(decoded[k], "frame", "frames").c_str(), plural(failed[k], "attempt", "attempts").c_str(),
                more.c_str());
    if (const unsigned refused = trackers[k].refusedLocks())
      std::fprintf(report, "  %s refused: the pulses before each read on through it as a frame opened earlier "
                  "(frames back to back read from their middle: a clock off, or another transmitter's frame)\n",
                  plural(refused, "lock pulse", "lock pulses").c_str());
    for (const pulsecap::Attempt& a : shown[k]) {
      std::string text = a.why;
      if (a.decoded) {
        const std::string values = protocols::valuesText(protocols::decodeFrame(protocol, a.bits));
        if (a.counts)
          text = "decoded: " + values;
        else if (a.repeat < protocol.confirmations)
          text = "unconfirmed: " + values + " (waits for a repeat that agrees)";
        else
          text = "repeat " + std::to_string(a.repeat) + ": " + values;
      }
      std::fprintf(report, "  at %.6f s: %s\n", a.at / 1e6, text.c_str());
    }
    const unsigned long all = decoded[k] + failed[k] + repeats[k];
    if (all > shown[k].size()) std::fprintf(report, "  ... and %lu more attempts\n", all - shown[k].size());
    printSuggestion(*searches[k], searches, report);
    std::fprintf(report, "\n");
  }

  std::fclose(report);
  int writeError = 0;
  const bool reportWritten = recording::writeWholeLines(stdout, reportText, reportSize, writeError);
  std::free(reportText);
  if (!reportWritten) {
    cli::diagnostic("pulsecap", "cannot write to standard output: %s", std::strerror(writeError));
    std::fclose(stdout);
    return kExitWriteFailed;
  }

  if (!svgFile.empty()) {
    std::FILE* svg = std::fopen(svgFile.c_str(), "w");
    const std::string text = pulsecap::histogramSvg(lows, lines.highs, windows);
    if (svg == nullptr || std::fputs(text.c_str(), svg) < 0 || std::fclose(svg) != 0) {
      cli::diagnostic("pulsecap", "cannot write '%s': %s", svgFile.c_str(), std::strerror(errno));
      return kExitWriteFailed;
    }
  }
  return cli::closeStandardOutput("pulsecap") ? 0 : kExitWriteFailed;
}

}  // namespace pulsecap
