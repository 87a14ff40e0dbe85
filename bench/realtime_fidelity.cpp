#include "bench/realtime_fidelity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "bench/bench_support.h"
#include "bench/frame_decoding.h"
#include "gpio/board.h"
#include "pulse/pulse_in.h"

namespace bench {

RealtimeFidelity measureRealtimeFidelity(const std::string& pulsegen, int framesPerProtocol) {
  // A frame of each pulse-pair protocol (the remote and the probe) in turn,
  // random values, 10 ms apart.
  std::vector<protocols::Protocol> all;
  for (const protocols::Protocol& p : protocols::protocols())
    if (p.format.modulation == pulse::Modulation::PulsePair) all.push_back(p);
  std::mt19937 random(433);
  std::vector<std::string> argv{pulsegen, "--gap", "10000", "high:20000"};
  std::vector<std::vector<std::uint64_t>> sent(all.size());
  for (int i = 0; i < framesPerProtocol; ++i) {
    for (std::size_t k = 0; k < all.size(); ++k) {
      const RandomFrame f = randomFrame(all[k], random);
      sent[k].push_back(f.bits);
      argv.push_back(f.item);
    }
  }
  const Recording rec = loadRecording(scratchFile("fidelity.ook", runForOutput(argv)));

  std::vector<unsigned> measured;
  std::vector<std::uint64_t> endTimes;  // replay time at which each measurement returned
  measured.reserve(rec.pulses.size() + 64);
  endTimes.reserve(rec.pulses.size() + 64);
  board::startReplay(rec.pulses, board::ReplayClock::Real);
  while (!board::replayFinished()) {
    measured.push_back(static_cast<unsigned>(pulse::pulseIn(0, board::LOW, pulse::kReceiverTimeoutMicros)));
    endTimes.push_back(board::replayTime());
  }

  RealtimeFidelity f;
  f.frames = static_cast<int>(all.size()) * framesPerProtocol;
  // Each measurement belongs to the last LOW pulse of the file that had
  // ended when it returned. One far from that pulse's length measured two
  // pulses merged (the process was not running through a HIGH between them)
  // and is counted apart.
  std::vector<std::uint64_t> lowEnds;
  std::vector<unsigned> lowLengths;
  std::uint64_t t = 0;
  for (const recording::PulsePair& p : rec.pulses) {
    t += p.mark + p.space;
    if (p.space == 0) continue;
    lowEnds.push_back(t);
    lowLengths.push_back(p.space);
  }
  f.pulses = static_cast<long>(lowEnds.size());
  std::vector<double> errors;
  for (std::size_t m = 0; m < measured.size(); ++m) {
    if (measured[m] == 0) continue;
    const auto after = std::upper_bound(lowEnds.begin(), lowEnds.end(), endTimes[m]);
    if (after == lowEnds.begin()) continue;
    const std::size_t k = static_cast<std::size_t>(after - lowEnds.begin()) - 1;
    const double error = std::fabs(double(lowLengths[k]) - double(measured[m]));
    if (error > 100)
      ++f.unmatched;
    else
      errors.push_back(error);
  }
  f.medianUs = percentile(errors, 0.5);
  f.p99Us = percentile(errors, 0.99);
  f.maxUs = percentile(errors, 1.0);
  for (std::size_t k = 0; k < all.size(); ++k) f.decoded += matchedInOrder(sent[k], decodeStream(all[k], measured));
  return f;
}

}  // namespace bench
