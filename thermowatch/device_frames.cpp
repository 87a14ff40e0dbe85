#include "thermowatch/device_frames.h"

#include <cstring>

namespace thermowatch {

// A protocol whose line is inverted codes in what the pulse timer, which
// times LOW pulses only, never sees.
bool heardBesideTheProbe(const protocols::Protocol& protocol) {
  return std::strcmp(protocol.name, "probe") != 0 && std::strcmp(protocol.name, "remote") != 0 &&
         !protocol.format.inverted;
}

std::vector<const protocols::Protocol*> deviceProtocols() {
  std::vector<const protocols::Protocol*> out;
  for (const protocols::Protocol& p : protocols::protocols())
    if (heardBesideTheProbe(p)) out.push_back(&p);
  return out;
}

bool isDeviceProtocol(const protocols::Protocol* protocol) {
  for (const protocols::Protocol* p : deviceProtocols())
    if (p == protocol) return true;
  return false;
}

namespace {

bool hasField(const protocols::FrameLayout& layout, const char* name) {
  for (std::size_t i = 0; i < layout.count; ++i)
    if (std::strcmp(layout.fields[i].name, name) == 0) return true;
  return false;
}

}  // namespace

bool isSensor(const protocols::Protocol& protocol) {
  return hasField(protocol.layout, "temperature") || hasField(protocol.layout, "humidity");
}

int keyField(const protocols::FrameLayout& layout) {
  const int id = protocols::identityField(layout);
  if (id >= 0) return id;
  for (std::size_t i = 0; i < layout.count; ++i)
    if (std::strcmp(layout.fields[i].name, "code") == 0) return static_cast<int>(i);
  return -1;
}

bool plausible(const protocols::DecodedFrame& frame, std::string& why) {
  // The protocol's own rules, as the analysis tells them.
  why = protocols::refusal(*frame.protocol, frame.bits);
  return why.empty();
}

DeviceFrames::DeviceFrames(Sink sink, std::vector<const protocols::Protocol*> protocols) : sink_(std::move(sink)) {
  for (const protocols::Protocol* p : protocols) tracks_.emplace_back(*p);
}

void DeviceFrames::endBurst(Track& t) {
  t.havePrevious = false;
  t.counted = false;
}

void DeviceFrames::restart() {
  if (continued_) {
    continued_ = false;
    return;
  }
  for (Track& t : tracks_) {
    t.decoder = pulse::FrameDecoder(t.protocol->format);
    t.skipped = 0;
    t.allowance = 0;
    endBurst(t);
  }
}

void DeviceFrames::lostPulse() {
  for (Track& t : tracks_) {
    t.decoder = pulse::FrameDecoder(t.protocol->format);
    t.skipped = 0;
    t.allowance = 2 * t.protocol->format.bits + kBetweenRepeats;
    t.havePrevious = false;
  }
}

void DeviceFrames::feedLow(unsigned micros) {
  // Frames that ended on this very pulse: two protocols with the same
  // timings read the same pulses, and the frame is the first one's.
  struct Ended {
    std::uint64_t bits;
    unsigned count;
  };
  Ended ended[8];
  std::size_t endedCount = 0;
  for (Track& t : tracks_) {
    const pulse::FrameState now = t.decoder.feedLow(micros);
    if (now == pulse::FrameState::SeekingLock) {
      // Skipped: a timeout, or more pulses than a pause between repeats
      // holds, ends the burst.
      if (micros == 0 || micros > kBurstGapMicros || ++t.skipped > t.allowance) endBurst(t);
      continue;
    }
    if (now == pulse::FrameState::Reading) continue;
    const std::uint64_t bits = t.decoder.bits;
    const bool complete = now == pulse::FrameState::Complete;
    const bool opensNext = t.decoder.endOpensNext;
    t.decoder = t.decoder.next();
    t.skipped = 0;
    if (complete && opensNext) t.decoder.feedAgain(pulse::kLow, micros);  // the LOW after a frame: maybe the next one's sync
    if (!complete) {
      // A repeat broke off: the rest of it may follow, and this pulse may
      // open the next one.
      t.allowance = 2 * t.protocol->format.bits + kBetweenRepeats;
      t.havePrevious = false;
      if (micros == 0 || micros > kBurstGapMicros) endBurst(t);  // broken off by silence: the burst is over
      t.decoder.feedAgain(pulse::kLow, micros);
      continue;
    }
    // A frame that a second of silence ended ends its burst too, once
    // it has been counted.
    struct EndBurstAfter {
      DeviceFrames* frames;
      Track* track;
      bool on;
      ~EndBurstAfter() {
        if (on) frames->endBurst(*track);
      }
    } endAfter{this, &t, micros == 0};
    bool heardFirst = false;
    for (std::size_t i = 0; i < endedCount; ++i)
      heardFirst |= ended[i].bits == bits && ended[i].count == t.protocol->format.bits;
    if (endedCount < sizeof ended / sizeof ended[0]) ended[endedCount++] = {bits, t.protocol->format.bits};
    t.allowance = kBetweenRepeats;
    const protocols::DecodedFrame frame = protocols::decodeFrame(*t.protocol, bits);
    std::string why;
    if (!plausible(frame, why)) {
      t.havePrevious = false;
      continue;
    }
    const bool pair = t.havePrevious && t.previous == bits;
    t.havePrevious = true;
    t.previous = bits;
    if (!pair || heardFirst) continue;
    // The frame the burst holds now was counted already: one reading a
    // transmission, one event a press. Another key after it is another
    // press, and the first key again after that a third.
    if (t.counted && t.lastCounted == bits) continue;
    t.counted = true;
    t.lastCounted = bits;
    sink_(frame);
  }
}

}  // namespace thermowatch
