#include "bench/jitter_vs_ideal.h"

#include <cmath>
#include <random>
#include <set>
#include <sstream>

#include "bench/bench_support.h"
#include "gpio/board.h"
#include "protocols/nominal_frame.h"

namespace bench {
namespace {

double normalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// Frames of the peer's output: each row as long as the protocol's data
// pulses that keeps the pair rule, as the frame's bits.
std::set<std::uint64_t> peerFrames(const protocols::Protocol& p, const std::string& file) {
  const std::string json = runForOutput(
      {"rtl_433", "-q", "-r", file, "-R", "0", "-X", peerDecoder(p), "-F", "json"},
      /*quiet=*/true);
  std::set<std::uint64_t> frames;
  std::size_t at = 0;
  const int pairs = p.format.dataPulses / 2;
  const std::string key = "\"len\" : " + std::to_string(p.format.dataPulses) + ", \"data\" : \"";
  while ((at = json.find(key, at)) != std::string::npos) {
    at += key.size();
    const std::uint64_t raw = std::stoull(json.substr(at, (p.format.dataPulses + 3) / 4), nullptr, 16);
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

// Whether every pulse of a sent frame, measured one microsecond short as on
// the virtual clock, lies in the window of what was sent: the lock, then
// for each bit long-short (1) or short-long (0).
bool allInWindow(const protocols::Protocol& p, const std::vector<unsigned>& lows, std::uint64_t bits) {
  const pulse::PulsePairFormat& f = p.format;
  const int pairs = f.dataPulses / 2;
  if (lows.size() < static_cast<std::size_t>(1 + f.dataPulses)) return false;
  if (!f.lock.contains(lows[0] - 1)) return false;
  for (int i = 0; i < pairs; ++i) {
    const bool one = (bits >> (pairs - 1 - i)) & 1u;
    const pulse::PulseWindow first = one ? f.longPulse : f.shortPulse;
    const pulse::PulseWindow second = one ? f.shortPulse : f.longPulse;
    if (!first.contains(lows[1 + 2 * i] - 1) || !second.contains(lows[2 + 2 * i] - 1)) return false;
  }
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
  const pulse::PulsePairFormat& f = p.format;
  const double lock = chanceInWindow(f.lock, protocols::middle(f.lock), sigma);
  const double s = chanceInWindow(f.shortPulse, protocols::middle(f.shortPulse), sigma);
  const double l = chanceInWindow(f.longPulse, protocols::middle(f.longPulse), sigma);
  // Every frame has as many short pulses as long ones: one of each a pair.
  return lock * std::pow(s * l, f.dataPulses / 2);
}

std::string peerDecoder(const protocols::Protocol& p) {
  // The protocols the flex decoder is compared on, with the gap that ends
  // a row and the reset that ends a packet, in us. Its short and long
  // widths are the nominal ones.
  struct Peer {
    const char* protocol;
    unsigned gap, reset;
  };
  static const Peer kPeers[] = {{"remote", 2000, 6000}};
  for (const Peer& peer : kPeers) {
    if (std::string(p.name) != peer.protocol) continue;
    return std::string("n=") + p.name + ",m=OOK_PPM,s=" + std::to_string(protocols::middle(p.format.shortPulse)) +
           ",l=" + std::to_string(protocols::middle(p.format.longPulse)) + ",g=" + std::to_string(peer.gap) +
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
