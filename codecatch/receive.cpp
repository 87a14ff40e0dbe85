#include "codecatch/receive.h"

#include <algorithm>

#include "codecatch/log.h"
#include "protocols/protocol_list.h"
#include "pulse/listen.h"

namespace codecatch {
namespace {

class Hooks : public pulse::ListenHooks {
 public:
  void timed(unsigned length) override { last = length; }
  bool pulse(const pulse::FrameDecoder& d, pulse::FrameState before) override {
    if (before == pulse::FrameState::SeekingLock && d.state == pulse::FrameState::Reading) log("Lock 1 detected");
    if (!afterFailure || d.state != pulse::FrameState::SeekingLock) {
      skipped = 0;
      return true;
    }
    // After a repeat that failed, the burst goes on while its next repeat
    // may still come: no timeout, no longer silence than a burst holds, no
    // more pulses than a repeat and the pause between two.
    return last != 0 && last <= protocols::kBurstGapMicros && ++skipped <= allowance;
  }
  unsigned last = 0;       // the last length the timer returned
  bool afterFailure = false;
  unsigned skipped = 0;    // LOWs since the failed repeat that opened no frame
  unsigned allowance = 0;
};

// Whether the LOW that ended a frame of `format` ends it for sure: the next
// repeat's sync or longer, a gap several times the longest data LOW, or a
// second of silence. A LOW just outside the data windows (jitter, noise)
// may be one more data LOW of a longer code, whose first bits the frame
// would then be: that repeat is not taken, and the burst listened on.
bool endsSurely(const pulse::SignalFormat& format, unsigned length) {
  if (length == 0) return true;
  const unsigned longest = std::max(format.shortLow.max, format.longLow.max);
  return length >= std::min(format.sync.min, 3 * longest);
}

}  // namespace

std::optional<std::uint64_t> receiveFrame(int pin, const pulse::SignalFormat& format, bool* ranOn) {
  pulse::FrameDecoder decoder(format);
  Hooks hooks;
  if (ranOn) *ranOn = false;
  for (;;) {
    const pulse::FrameState end = pulse::listenForFrame(pin, decoder, hooks);
    if (end == pulse::FrameState::Complete && endsSurely(format, hooks.last)) return decoder.bits;
    if (!pulse::isFinished(end)) return std::nullopt;  // the burst ended with no good repeat
    if (end == pulse::FrameState::BadPulse && decoder.runsOn) {
      if (ranOn) *ranOn = true;  // a longer code: its repeats are no better
      return std::nullopt;
    }
    // One repeat failed (jitter, noise): a transmitter repeats its frame,
    // and the burst may hold a good one. The pulse that failed it may open
    // the next.
    if (hooks.last == 0 || hooks.last > protocols::kBurstGapMicros) return std::nullopt;
    decoder = decoder.next();
    hooks.afterFailure = true;
    hooks.skipped = 0;
    hooks.allowance = 2 * format.bits + 2;
    decoder.feedAgain(pulse::kLow, hooks.last);
  }
}

std::optional<std::uint32_t> receiveRemoteFrame(int pin, const pulse::SignalFormat& format) {
  pulse::FrameDecoder decoder(format);
  Hooks hooks;
  if (pulse::listenForFrame(pin, decoder, hooks) != pulse::FrameState::Complete) return std::nullopt;
  return protocols::remoteCodeFromBits(decoder.bits);
}

}  // namespace codecatch
