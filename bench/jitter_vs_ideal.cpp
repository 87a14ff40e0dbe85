#include "bench/jitter_vs_ideal.h"

#include <cmath>
#include <random>
#include <set>
#include <sstream>

#include "bench/bench_support.h"
#include "gpio/board.h"
#include "pulse/frame_decoder.h"

namespace bench {
namespace {

double normalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// Frames of the peer's output: each row as long as the protocol's data
// pulses that keeps the pair rule, as the frame's bits.
std::set<std::uint64_t> peerFrames(const protocols::Protocol& p, const std::string& file) {
  const std::string json = runForOutput(
      // In the file's directory, by its name alone: rtl_433 reads a sample
      // rate from any part of a path it can parse as one ("...-7k5CtZ").
      {"env", "-C", file.substr(0, file.rfind('/')), "rtl_433", "-q", "-r",
       file.substr(file.rfind('/') + 1), "-R", "0", "-X", peerDecoder(p), "-F", "json"},
      /*quiet=*/true);
  std::set<std::uint64_t> frames;
  std::size_t at = 0;
  const int pairs = static_cast<int>(p.format.bits);
  const unsigned dataPulses = pulse::dataSpans(p.format);
  const std::string key = "\"len\" : " + std::to_string(dataPulses) + ", \"data\" : \"";
  while ((at = json.find(key, at)) != std::string::npos) {
    at += key.size();
    const std::uint64_t raw = std::stoull(json.substr(at, (dataPulses + 3) / 4), nullptr, 16);
    std::uint64_t bits = 0;
    bool ok = true;
    for (int pair = pairs - 1; pair >= 0; --pair) {
      const unsigned two = (raw >> (2 * pair)) & 3u;  // "10" is 1, "01" is 0
      ok = ok && (two == 1 || two == 2);
      bits = (bits << 1) | (two == 2);
    }
    if (ok) frames.insert(bits);
  }
  return frames;
}

// The window each LOW pulse of a nominal frame was meant for: the one of
// its level whose middle it is.
std::vector<pulse::PulseWindow> intendedWindows(const pulse::SignalFormat& f, std::uint64_t bits) {
  std::vector<pulse::PulseWindow> out;
  const std::vector<pulse::Band> bands = pulse::bands(f);
  for (const pulse::Span& s : pulse::encodeFrame(f, bits)) {
    if (s.level != pulse::kLow) continue;
    for (const pulse::Band& b : bands)
      if (b.level == pulse::kLow && pulse::middle(b.window) == s.micros) {
        out.push_back(b.window);
        break;
      }
  }
  return out;
}

// Whether every LOW pulse of a sent frame, measured one microsecond short
// as on the virtual clock, lies in the window of what was sent.
bool allInWindow(const protocols::Protocol& p, const std::vector<unsigned>& lows, std::uint64_t bits) {
  const std::vector<pulse::PulseWindow> windows = intendedWindows(p.format, bits);
  if (lows.size() < windows.size()) return false;
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (!windows[i].contains(lows[i] - 1)) return false;
  return true;
}

}  // namespace

double chanceInWindow(pulse::PulseWindow w, double nominal, double sigma) {
  // Measured m = round(x) - 1 lies in [min, max] when min + 0.5 <= x < max + 1.5.
  const double lo = w.min + 0.5, hi = w.max + 1.5;
  if (sigma <= 0) return (nominal >= lo && nominal < hi) ? 1.0 : 0.0;
  return normalCdf((hi - nominal) / sigma) - normalCdf((lo - nominal) / sigma);
}

double idealShare(const protocols::Protocol& p, double sigma) {
  // Each LOW pulse of a frame lands in its window on its own; a pulse-pair
  // frame holds the same pulses whatever its bits.
  double share = 1;
  for (const pulse::PulseWindow& w : intendedWindows(p.format, 0))
    share *= chanceInWindow(w, pulse::middle(w), sigma);
  return share;
}

std::string peerDecoder(const protocols::Protocol& p) {
  // The protocols the flex decoder is compared on, with the gap that ends
  // a row and the reset that ends a packet, in us. Its short and long
  // widths are the nominal ones.
  struct Peer {
    const char* protocol;
    unsigned gap, reset;
  };
  // The probe's lock (2725) is barely longer than its long LOW (2500): the
  // gap that ends a row before its data lies between them.
  static const Peer kPeers[] = {{"remote", 2000, 6000}, {"probe", 2600, 6000}};
  for (const Peer& peer : kPeers) {
    if (std::string(p.name) != peer.protocol || p.format.modulation != pulse::Modulation::PulsePair) continue;
    return std::string("n=") + p.name + ",m=OOK_PPM,s=" + std::to_string(pulse::middle(p.format.shortLow)) +
           ",l=" + std::to_string(pulse::middle(p.format.longLow)) + ",g=" + std::to_string(peer.gap) +
           ",r=" + std::to_string(peer.reset);
  }
  return "";
}

JitterRow measureJitter(const std::string& pulsegen, const protocols::Protocol& p, int sigma, int frames,
                        bool withPeer) {
  std::mt19937 random(1000 + sigma);
  std::vector<std::string> argv{pulsegen, "--jitter", std::to_string(sigma), "--seed",
                                std::to_string(7 + sigma), "--gap", "10000", "high:20000"};
  std::vector<std::uint64_t> sent;
  for (int i = 0; i < frames; ++i) {
    const RandomFrame f = randomFrame(p, random);
    sent.push_back(f.bits);
    argv.push_back(f.item);
  }
  const std::string file = scratchFile(std::string(p.name) + "-" + std::to_string(sigma) + ".ook",
                                       runForOutput(argv));
  const Recording rec = loadRecording(file);

  JitterRow row;
  row.protocol = &p;
  row.sigma = sigma;
  row.frames = frames;
  row.ideal = idealShare(p, sigma);

  for (std::size_t k = 0; k < sent.size() && k < rec.frameLows.size(); ++k)
    row.inWindow += allInWindow(p, rec.frameLows[k], sent[k]) ? 1 : 0;

  const double cpuStart = cpuSeconds();
  board::startReplay(rec.pulses, board::ReplayClock::Virtual);
  const std::vector<Decoded> decoded = listenUntilReplayEnds(p);
  row.cpuSeconds = cpuSeconds() - cpuStart;

  // Each decode belongs to the frame whose packet its lock fell in.
  std::vector<bool> taken(sent.size(), false);
  for (const Decoded& d : decoded) {
    std::size_t k = 0;
    while (k + 1 < rec.frameStarts.size() && rec.frameStarts[k + 1] <= d.lockTime) ++k;
    if (k < sent.size() && !taken[k] && sent[k] == d.bits) {
      taken[k] = true;
      ++row.right;
    } else {
      ++row.wrong;
    }
  }
  if (withPeer && !peerDecoder(p).empty()) {
    const std::set<std::uint64_t> found = peerFrames(p, file);
    row.peerRight = 0;
    for (std::uint64_t bits : sent) row.peerRight += found.count(bits) ? 1 : 0;
  }
  return row;
}

}  // namespace bench
