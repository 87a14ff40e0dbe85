#include "pulsecap/scale_suggestion.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "protocols/protocol_list.h"
#include "pulse/frame_decoder.h"
#include "pulsecap/frame_analysis.h"

namespace pulsecap {
namespace {

std::string scaleText(int hundredths) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
  return text;
}

// Whether two scales' frames share pulses: any sampled frame of one that
// overlaps one of the other in time.
bool overlap(const pulsecap::ScaleResult& a, const pulsecap::ScaleResult& b) {
  // Both ends count, so frames at 1000 to 5000 and 5000 to 9000 us overlap. The samples hold the
  // first 64 framed frames of a scale, which bounds the work but leaves later overlaps unseen.
  for (const pulsecap::FoundFrame& x : a.sample)
    for (const pulsecap::FoundFrame& y : b.sample)
      if (x.lockEnd <= y.end && y.lockEnd <= x.end) return true;
  return false;
}

std::string valuesText(const protocols::Protocol& protocol, const pulsecap::ScaleResult& r, const char* indent) {
  std::string text;
  // Each entry ends in a newline, so the callers' formats put none after it. With 53 natural
  // frames, 50 values are kept and the last line says 3 more.
  for (std::uint64_t bits : r.naturalValues) text += std::string(indent) + protocols::valuesText(protocols::decodeFrame(protocol, bits)) + "\n";
  if (r.naturalFrames > r.naturalValues.size())
    text += std::string(indent) + "... and " + std::to_string(r.naturalFrames - r.naturalValues.size()) + " more\n";
  return text;
}

// The LOW pulses of one frame of `protocol`: its lock and its data.
unsigned long pulsesPerFrame(const protocols::Protocol& protocol) {
  return static_cast<unsigned long>(pulse::dataSpans(protocol.format) + 1);
}

// The scale `search`'s own advice gives: its suggestion, or 1.00 when its
// frames decode as well as they are; 0: none.
int offeredScale(const pulsecap::ScaleSearch& search) {
  const pulsecap::ScaleResult& one = search.at(100);
  const int best = bestScale(search);
  if (best == 0) return one.believable() ? 100 : 0;
  if (one.believable() && one.naturalFrames >= search.at(best).naturalFrames) return 100;
  return best;
}

}  // namespace

std::string plural(unsigned long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Finds the largest natural frame count among the believable scales, then the longest run of
// neighbouring scales that reach it, and returns that run's middle in hundredths, farthest from
// both edges; 0 means no scale.
int bestScale(const pulsecap::ScaleSearch& search) {
  unsigned long most = 0;
  for (const pulsecap::ScaleResult& r : search.results())
    if (r.believable()) most = std::max(most, r.naturalFrames);
  if (most == 0) return 0;
  int bestFrom = 0, bestLength = 0, from = 0, length = 0;
  for (const pulsecap::ScaleResult& r : search.results()) {
    if (r.believable() && r.naturalFrames == most) {
      if (length++ == 0) from = r.hundredths;
      // Compared at every member, so a run that reaches the last scale needs no closing step; of
      // equal runs the first stays.
      if (length > bestLength) {
        bestLength = length;
        bestFrom = from;
      }
    } else {
      length = 0;
    }
  }
  // A run from 94 to 97 has length 4 and gives 94 + 3 / 2 = 95.
  return bestFrom + (bestLength - 1) / 2;
}

void printSuggestion(const pulsecap::ScaleSearch& search,
                     const std::vector<std::unique_ptr<pulsecap::ScaleSearch>>& all, std::FILE* out) {
  const protocols::Protocol& protocol = search.protocol();
  const pulsecap::ScaleResult& one = search.at(100);
  if (one.naturalFrames > 0 && !one.believable())
    std::fprintf(out, "  Beware: %s decode here only cut from a longer train of pulses that the windows take\n"
                "  (the next pulse fits a data window), which is not how a %s sends its frames: likely\n"
                "  another transmitter's frames read at the wrong scale. A receiver would hand them on as\n"
                "  readings (%s, for one).\n",
                plural(one.cut, "frame", "frames").c_str(), protocol.name,
                protocols::valuesText(protocols::decodeFrame(protocol, one.cutExample)).c_str());
  const int best = bestScale(search);
  if (best == 0) return;
  const pulsecap::ScaleResult& chosen = search.at(best);
  if (one.believable() && one.naturalFrames >= chosen.naturalFrames) return;

  // Another protocol that explains the same pulses as well or better.
  const pulsecap::ScaleSearch* rival = nullptr;
  int rivalScale = 0;
  const unsigned long explained = chosen.framed * static_cast<unsigned long>(pulse::dataSpans(protocol.format) + 1);
  for (const auto& other : all) {
    if (other.get() == &search) continue;
    for (const pulsecap::ScaleResult& r : other->results()) {
      if (!r.believable() || !overlap(chosen, r)) continue;
      const unsigned long theirs = r.framed * static_cast<unsigned long>(pulse::dataSpans(other->protocol().format) + 1);
      if (theirs >= explained && (rival == nullptr || r.naturalFrames > rival->at(rivalScale).naturalFrames)) {
        rival = other.get();
        rivalScale = r.hundredths;
      }
    }
  }

  // The rival named at the scale its own advice gives, where its frames
  // there are the same pulses too: one scale for a protocol in one report.
  if (rival != nullptr) {
    const int own = offeredScale(*rival);
    if (own != 0 && own != rivalScale && rival->at(own).believable() && overlap(chosen, rival->at(own)) &&
        rival->at(own).framed * static_cast<unsigned long>(pulse::dataSpans(rival->protocol().format) + 1) >= explained)
      rivalScale = own;
  }

  // A rival whose frames explain far more of the pulses (twice as many or
  // more: a remote's four frames of 65 pulses against one probe frame of 25
  // read from among them) is the transmitter that sent them; this
  // protocol's frames are readings taken from its pulses, and no scale of
  // this protocol is offered.
  if (rival != nullptr) {
    const pulsecap::ScaleResult& r = rival->at(rivalScale);
    const unsigned long ours = chosen.naturalFrames * pulsesPerFrame(protocol);
    const unsigned long theirs = r.naturalFrames * pulsesPerFrame(rival->protocol());
    if (theirs >= 2 * ours) {
      std::fprintf(out, "  The same pulses decode as %s frames at PULSE_SCALE=%s, %s, which explain %s against\n"
                  "  %s as %s frames: likely that transmitter's. No %s scale to try.\n",
                  rival->protocol().name, scaleText(rivalScale).c_str(),
                  plural(r.naturalFrames, "frame", "frames").c_str(), plural(theirs, "pulse", "pulses").c_str(),
                  std::to_string(ours).c_str(), protocol.name, protocol.name);
      return;
    }
  }

  std::fprintf(out, "  The pulses sit off the windows: the transmitter's clock runs %s.\n", best < 100 ? "fast" : "slow");
  const std::vector<pulse::Band> bands = pulse::bands(protocol.format);
  for (std::size_t c = 0; c < bands.size() && c < pulsecap::ScaleResult::kBands; ++c) {
    if (chosen.counts[c] == 0) continue;
    const unsigned m = static_cast<unsigned>(chosen.sums[c] / chosen.counts[c] + 0.5);
    const pulse::PulseWindow w = bands[c].window;
    const char* const name = bands[c].name;
    std::string where = w.contains(m) ? std::string("inside the ") + name + " window " + pulsecap::windowText(w)
                                      : std::to_string(m < w.min ? w.min - m : m - w.max) +
                                            (m < w.min ? " below" : " above") + " the " + name + " window " +
                                            pulsecap::windowText(w);
    std::fprintf(out, "  %s %s pulses: mean %u us, %s\n", protocol.name, name, m, where.c_str());
  }
  if (rival != nullptr) {
    const pulsecap::ScaleResult& r = rival->at(rivalScale);
    std::fprintf(out, "  But the same pulses decode as well as %s frames at PULSE_SCALE=%s, %s:\n%s"
                "  One recording cannot tell which transmitter sent them: try each scale with its own\n"
                "  receiver, and keep the one whose readings are real. As %s frames,\n",
                rival->protocol().name, scaleText(rivalScale).c_str(),
                plural(r.naturalFrames, "frame", "frames").c_str(),
                valuesText(rival->protocol(), r, "    ").c_str(), protocol.name);
    std::fprintf(out, "    PULSE_SCALE=%s\n  decodes %s:\n%s", scaleText(best).c_str(),
                plural(chosen.naturalFrames, "frame", "frames").c_str(), valuesText(protocol, chosen, "    ").c_str());
    return;
  }
  std::fprintf(out, "  Try:\n    PULSE_SCALE=%s\n  which decodes %s:\n%s", scaleText(best).c_str(),
              plural(chosen.naturalFrames, "frame", "frames").c_str(), valuesText(protocol, chosen, "    ").c_str());
}

}  // namespace pulsecap
