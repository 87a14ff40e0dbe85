// radio433-bench: how close the receivers come to catching every frame,
// beside the limit, measured in one run. Prints a table, then one line per
// figure for scripts. It reports; it never fails on a timing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/jitter_vs_ideal.h"
#include "bench/mqtt_figures.h"
#include "bench/peer_speed.h"
#include "bench/poll_resolution.h"
#include "bench/realtime_fidelity.h"

// Arguments, each optional: the path or name of pulsegen, the least frames for a jitter row, and
// the frames of each protocol for the fidelity step. The steps run one after another and print as
// they go; their results are kept for the summary lines at the end. A count that is not a number
// makes std::stoi throw, which ends the run.
int main(int argc, char** argv) {
  // The programs' folder as an absolute path: some steps run them from a
  // scratch folder of their own.
  const std::string named = argc > 1 ? argv[1] : "pulsegen";
  const std::string bin = bench::programsFolder(named);
  // For a bare name rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept;
  // "build/pulsegen" leaves "pulsegen".
  const std::string pulsegen = bin + "/" + named.substr(named.rfind('/') + 1);
  const int jitterFrames = argc > 2 ? std::stoi(argv[2]) : 2000;  // at least, a row
  const int fidelityFrames = argc > 3 ? std::stoi(argv[3]) : 200;
  using namespace bench;

  std::printf("Poll resolution (real clock, best of 7)\n");
  const PollResolution poll = measurePollResolution();
  std::printf("  floor (clock read + replayed level read)  %7.1f ns\n", poll.floorNs);
  std::printf("  one poll of pulseIn                      %7.1f ns\n\n", poll.pollNs);

  std::printf("Real-time fidelity (%d remote + %d probe frames, real clock)\n", fidelityFrames,
              fidelityFrames);
  const RealtimeFidelity fid = measureRealtimeFidelity(pulsegen, fidelityFrames);
  std::printf("  pulse error: median %.0f us, p99 %.0f us, max %.0f us over %ld pulses\n",
              fid.medianUs, fid.p99Us, fid.maxUs, fid.pulses);
  std::printf("  measurements that merged two pulses (the process was preempted): %ld\n",
              fid.unmatched);
  std::printf("  frames decoded: %d of %d\n\n", fid.decoded, fid.frames);

  const bool peer = haveProgram("rtl_433");
  std::printf("Jitter against the ideal (virtual clock, %d frames a row)\n", jitterFrames);
  std::printf("  Rows with a small ideal share send more frames, for about 400 expected\n"
              "  decodes; +- is twice the ratio's sampling error. \"in window\" counts the\n"
              "  frames of the file whose every pulse fell in its window: what an exact\n"
              "  decoder decodes.\n");
  std::printf("  protocol  sigma  frames  decoded   wrong   ideal   ratio     +-  in window  rtl_433 flex\n");
  // worst starts above what a real ratio reaches, so the first row that qualifies replaces it.
  double worst = 1e9, cpu = 0;
  int rows = 0, exactRows = 0;
  long decodedFrames = 0;
  for (const protocols::Protocol& p : protocols::protocols()) {
    // The table's rows: the pulse-pair protocols, whose frames the ideal is
    // worked out for and pulsegen takes in the layout's order.
    if (p.format.modulation != pulse::Modulation::PulsePair) continue;
    for (int sigma : {0, 50, 100, 150, 200, 300}) {
      const double ideal = idealShare(p, sigma);
      int frames = jitterFrames;
      // An ideal share of 0.05 asks for 400 / 0.05 = 8000 frames, and 0.015 would ask for 26666
      // and is held to 20000. The cap does not lower a larger count from the command line, as max
      // is applied last. The test on ideal also keeps a share of zero out of the division.
      if (ideal > 0.01) frames = std::max(frames, std::min(20000, int(400 / ideal)));
      const JitterRow r = measureJitter(pulsegen, p, sigma, frames, peer);
      const double share = double(r.right) / r.frames;
      const double ratio = r.ideal > 0 ? share / r.ideal : 0;
      // Twice the binomial standard error of the share, divided by the ideal to put it on the
      // ratio's scale. With an ideal of 0.5 and 2000 frames: 2 * sqrt(0.25 / 2000) / 0.5, about
      // 0.045. An ideal of 1 gives 0.
      const double spread =
          r.ideal > 0 ? 2 * std::sqrt(r.ideal * (1 - r.ideal) / r.frames) / r.ideal : 0;
      // Rows at or below a 1% share are left out: they expect so few decodes that chance alone
      // would set the worst ratio. The table prints dashes for them.
      if (r.ideal > 0.01 && ratio < worst) worst = ratio;
      if (sigma == 0) {  // replay speed: on clean recordings
        // Wrong decodes count too, since the CPU time covers the whole replay, whatever came out
        // of it.
        cpu += r.cpuSeconds;
        decodedFrames += r.right + r.wrong;
      }
      std::printf("  %-8s %6d %7d %7.1f%% %6.2f%% %6.1f%%", p.name, sigma, r.frames, 100 * share,
                  100.0 * r.wrong / r.frames, 100 * r.ideal);
      if (r.ideal > 0.01)
        std::printf(" %7.3f %6.3f", ratio, spread);
      else
        std::printf(" %7s %6s", "-", "-");
      std::printf("  %8.1f%%", 100.0 * r.inWindow / r.frames);
      ++rows;
      // Compares the two counts, not which frames they are: a row is exact when as many frames
      // were decoded right as had every pulse in its window.
      exactRows += r.right == r.inWindow ? 1 : 0;
      // peerRight stays at -1 when the peer was not run: "n/a" then means a flex decoder exists
      // for this protocol but rtl_433 was not found, "-" that there is none to compare with.
      if (r.peerRight >= 0)
        std::printf("  %6.1f%%\n", 100.0 * r.peerRight / r.frames);
      else
        std::printf("  %7s\n", !peerDecoder(p).empty() ? "n/a" : "-");
    }
  }
  std::printf("  Decoded frames equal the frames in window in %d of %d rows.\n", exactRows, rows);
  std::printf("\nReplay speed (virtual clock, the rows without jitter): %.0f frames decoded per "
              "CPU second\n\n",
              decodedFrames / cpu);

  std::printf("MQTT (mosquitto on loopback, virtual-clock replay)\n");
  std::fflush(stdout);  // not again in the children that measureMqtt forks
  const MqttFigures mqtt = measureMqtt(bin, RADIO433_FAKE_PHP_DIR);
  // A step that could not be measured gives its reason and the run goes on, so the later figures
  // still appear.
  if (mqtt.measured) {
    std::printf("  frame decoded to message at a subscriber: median %.2f ms, max %.2f ms (%d of %d readings)\n",
                mqtt.medianMs, mqtt.maxMs, mqtt.delivered, mqtt.readings);
    std::printf("  receiver's RSS with the broker away: %ld kB after an hour of readings (900), %ld kB after "
                "three (2700, past the queue's 1000)\n\n",
                mqtt.rssOneHourKb, mqtt.rssThreeHoursKb);
  } else {
    std::printf("  not measured: %s\n\n", mqtt.why.c_str());
  }

  std::printf("Side by side with rtl_433 (one hour of noise with frames; elapsed, least of 3 runs; peak RSS)\n");
  const PeerSpeed side = measurePeerSpeed(bin);
  if (side.measured) {
    std::printf("  %ld pulses, %.2f h, %ld frames (probe and remote); replays on the virtual clock\n", side.pulses,
                side.hours, side.frames);
    for (const PeerSpeedRow& row : side.rows) {
      std::printf("  %-52s %6.2f s %6.1f MB", row.what.c_str(), row.seconds, row.rssKb / 1024.0);
      // A negative count means the row has none to show, so only its time and memory are printed.
      if (row.found >= 0) std::printf("  %5ld printed", row.found);
      std::printf("\n");
    }
    std::printf("\n");
  } else {
    std::printf("  not measured: %s\n\n", side.why.c_str());
  }

  // From here on nothing is measured: the lines repeat the results above in a fixed form, one
  // figure each, so their wording matters to scripts that read them.
  std::printf("poll ratio: %.2f (pulseIn poll %.1f ns, floor %.1f ns)\n", poll.pollNs / poll.floorNs,
              poll.pollNs, poll.floorNs);
  std::printf("realtime fidelity: decoded %d/%d, p99 error %.0f us\n", fid.decoded, fid.frames,
              fid.p99Us);
  std::printf("jitter vs ideal: worst ratio %.3f\n", worst);
  std::printf("replay speed: %.0f frames per CPU second\n", decodedFrames / cpu);
  // The rows are taken by position: 0 is rtl_433's analyzer, 1 its flex decoders, 2 our --analyze,
  // and those from 3 on our decoders. A measured result must therefore hold at least the first
  // three, in that order. A decoder that takes 3 s against 6 s for the flex decoders prints 0.50.
  if (side.measured) {
    // Each against rtl_433's: the analysis against its analyzer alone, the
    // decoders against its flex decoders (below 1: faster).
    const double analyzer = side.rows[0].seconds, flex = side.rows[1].seconds;
    std::printf("side by side with rtl_433: --analyze %.2f of its analyzer's time", side.rows[2].seconds / analyzer);
    for (std::size_t k = 3; k < side.rows.size(); ++k)
      std::printf(", %s %.2f", side.rows[k].what.c_str(), side.rows[k].seconds / flex);
    std::printf(" of its flex decoders'\n");
  }
  return 0;
}
