#include "pulsesend/send_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "protocols/frame_item.h"
#include "protocols/protocol_list.h"
#include "protocols/waveform.h"
#include "pulsesend/recording_item.h"

namespace pulsesend {
namespace {


std::uint64_t total(const std::vector<board::Span>& spans) {
  std::uint64_t us = 0;
  for (const board::Span& s : spans) us += s.micros;
  return us;
}

// A frame's spans as the waveform writer lays them out (waveform.h): each
// times the scale, a LOW that no HIGH precedes after the HIGH it puts
// there; `afterHigh` carries whether the last span was a HIGH from one
// piece of a burst to the next.
class Layout {
 public:
  explicit Layout(double scale) : scale_(scale) {}
  void add(const pulse::Span& s, bool& afterHigh, std::vector<board::Span>& out) const {
    if (s.level == pulse::kHigh) {
      appendSpan(out, 1, scaled(s.micros));
    } else {
      if (!afterHigh) appendSpan(out, 1, scaled(defaults_.high));
      appendSpan(out, 0, scaled(s.micros));
    }
    afterHigh = s.level == pulse::kHigh;
  }
  std::vector<board::Span> spans(std::vector<pulse::Span>::const_iterator from,
                                 std::vector<pulse::Span>::const_iterator to, bool afterHigh) const {
    std::vector<board::Span> out;
    for (; from != to; ++from) add(*from, afterHigh, out);
    return out;
  }
  // What ends a frame: the HIGH that closes its last LOW, then the gap.
  std::vector<board::Span> end(bool afterHigh) const {
    std::vector<board::Span> out;
    if (!afterHigh) appendSpan(out, 1, scaled(defaults_.high));
    appendSpan(out, 0, defaults_.gap);
    return out;
  }

 private:
  std::uint64_t scaled(std::uint64_t us) const {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(us) * scale_));
  }
  double scale_;
  protocols::WaveformOptions defaults_;
};

// The frames of a frame item: `one` is one repeat's spans as readItem
// gives them; `times` how many. A protocol whose transmitters repeat back
// to back (`backToBack`) sends its repeats as one burst, each repeat a
// frame of its own: pulse width, each its data then its sync (what opens
// the one after it, and, after a cut, the one sent again); pulse distance,
// the mark a frame ends with opening the next. Any other sends each repeat
// whole, with its own gap.
PlanPiece framesOf(const std::vector<pulse::Span>& one, std::uint64_t times, bool backToBack, bool pulseWidth,
                   const Layout& layout) {
  PlanPiece piece;
  piece.kind = PlanPiece::Frames;
  piece.count = times;
  if (one.empty()) return piece;
  if (!backToBack) {
    piece.first = layout.spans(one.begin(), one.end(), false);
    const std::vector<board::Span> end = layout.end(one.back().level == pulse::kHigh);
    for (const board::Span& s : end) appendSpan(piece.first, s.level, s.micros);
    piece.next = piece.first;
    return piece;
  }
  const bool endsHigh = one.back().level == pulse::kHigh;
  if (pulseWidth && one.size() > 2) {
    piece.first = layout.spans(one.begin(), one.end(), false);
    piece.next = layout.spans(one.begin(), one.end(), endsHigh);
    piece.lead = layout.spans(one.end() - 2, one.end(), false);
    piece.firstLead = piece.lead;
  } else {
    const bool shared =
        one.size() > 1 && one.front().level == one.back().level && one.front().micros == one.back().micros;
    piece.first = layout.spans(one.begin(), one.end(), false);
    piece.next = layout.spans(one.begin() + (shared ? 1 : 0), one.end(), endsHigh);
    if (shared) piece.lead = layout.spans(one.begin(), one.begin() + 1, false);
  }
  piece.tail = layout.end(endsHigh);
  return piece;
}

// The protocol an item names ("ev1527:..." names ev1527), or null.
const protocols::Protocol* protocolOf(const std::string& item) {
  const std::size_t colon = item.find(':');
  return colon == std::string::npos ? nullptr : protocols::findProtocol(item.substr(0, colon));
}

// Whether `item`, no item of pulsegen's, names a recording: a file that
// is there, or a name a recording has.
bool namesRecording(const std::string& item) {
  struct stat st;
  if (stat(item.c_str(), &st) == 0) return true;
  auto endsWith = [&](const char* end) {
    const std::string e(end);
    return item.size() >= e.size() && item.compare(item.size() - e.size(), e.size(), e) == 0;
  };
  return endsWith(".ook") || endsWith(".vcd");
}

}  // namespace

void appendSpan(std::vector<board::Span>& spans, int level, std::uint64_t us) {
  if (us == 0) return;
  if (!spans.empty() && spans.back().level == level) {
    spans.back().micros += us;
  } else {
    spans.push_back({level, us});
  }
}

std::uint64_t marginNanos(const pulse::SignalFormat& format, const std::vector<board::Span>& spans) {
  const std::vector<pulse::Band> windows = pulse::bands(format);
  bool any = false;
  std::uint64_t margin = 0;
  for (const board::Span& s : spans) {
    // The window that reads it: of those at its level that it fits, the one
    // whose middle (a nominal length) is nearest, as a lock that also fits
    // a data window is read as a lock.
    bool fits = false;
    std::uint64_t best = 0, nearest = 0;
    for (const pulse::Band& b : windows) {
      if (b.level != s.level || s.micros > b.window.max || s.micros < b.window.min) continue;
      const std::uint64_t mid = pulse::middle(b.window);
      const std::uint64_t off = s.micros > mid ? s.micros - mid : mid - s.micros;
      if (fits && off >= nearest) continue;
      nearest = off;
      best = std::min<std::uint64_t>(s.micros - b.window.min, b.window.max - s.micros);
      fits = true;
    }
    if (!fits) continue;
    if (!any || best < margin) margin = best;
    any = true;
  }
  return margin * 1000u;
}

std::uint64_t PlanPiece::micros() const {
  switch (kind) {
    case Hold:
      return hold.micros;
    case Recording: {
      std::uint64_t us = 0;
      for (const recording::PulsePair& p : pulses) us += std::uint64_t{p.mark} + p.space;
      return us;
    }
    case Frames:
      break;
  }
  return count == 0 ? 0 : total(first) + (count - 1) * total(next) + total(tail);
}

std::uint64_t scaledMarginNanos(const pulse::SignalFormat& format, const std::vector<pulse::Span>& spans,
                                double pulseScale) {
  // The frame's own spans, not the HIGH the waveform puts before a LOW,
  // nor the gap: as sent, and as their protocol has them.
  std::vector<board::Span> sent, nominal;
  for (const pulse::Span& s : spans) {
    sent.push_back({s.level, static_cast<std::uint64_t>(std::llround(static_cast<double>(s.micros) * pulseScale))});
    nominal.push_back({s.level, s.micros});
  }
  // A receiver told the same PULSE_SCALE reads them in windows scaled as
  // much, and so takes the margin times it; one told nothing reads them
  // in the windows as they stand, where they may fit more narrowly, or not
  // at all.
  const std::uint64_t scaled =
      static_cast<std::uint64_t>(std::llround(static_cast<double>(marginNanos(format, nominal)) * pulseScale));
  const std::uint64_t plain = marginNanos(format, sent);
  return usableMargin(plain > 0 && plain < scaled ? plain : scaled);
}

std::uint64_t usableMargin(std::uint64_t distanceNanos) { return distanceNanos / 10 * 9; }

bool planSend(const Options& options, double pulseScale, SendPlan& plan, std::string& error) {
  plan = SendPlan{};
  const Layout layout(pulseScale);
  std::uint64_t at = 0;  // us: where the next piece starts
  std::size_t recordingLines = 0;  // of all recording items so far
  auto add = [&](PlanPiece&& piece) {
    at += piece.micros();
    if (piece.micros() > 0) plan.pieces.push_back(std::move(piece));
  };
  for (std::size_t i = 0; i < options.items.size(); ++i) {
    const std::string& item = options.items[i];
    // The gap before an item is its previous one's.
    if (i > 0 && options.gapMillis > 0) {
      PlanPiece gap;
      gap.kind = PlanPiece::Hold;
      gap.item = i - 1;
      gap.hold = {0, options.gapMillis * 1000u};
      add(std::move(gap));
    }
    PlannedItem planned{item, false, false, at, 0};
    protocols::ItemStep step;
    std::string itemError;
    // One repeat is read: the frames are made from it as they are sent, so
    // that no count of repeats is ever held whole.
    const protocols::ItemRead read = protocols::readItem(item, 1, true, step, itemError);
    if (read == protocols::ItemRead::Bad || (read == protocols::ItemRead::Unknown && !namesRecording(item))) {
      error = itemError;
      return false;
    }
    if (read == protocols::ItemRead::Ok) {
      const protocols::Protocol* protocol = protocolOf(item);
      if (step.kind == protocols::ItemStep::Frame) {
        const bool backToBack = protocol != nullptr && protocol->repeats > 1;
        const std::uint64_t times =
            backToBack && !options.repeatGiven ? protocol->repeats : options.repeat;
        PlanPiece piece = framesOf(step.spans, times, backToBack,
                                   protocol != nullptr && protocol->format.modulation == pulse::Modulation::PulseWidth,
                                   layout);
        piece.item = i;
        if (protocol != nullptr) {
          piece.marginNanos = scaledMarginNanos(protocol->format, step.spans, pulseScale);
        } else {
          planned.raw = true;
        }
        add(std::move(piece));
      } else {
        PlanPiece hold;
        hold.kind = PlanPiece::Hold;
        hold.item = i;
        hold.hold = {step.kind == protocols::ItemStep::High ? 1 : 0, step.us};
        add(std::move(hold));
      }
    } else {
      planned.recording = true;
      // Recording into the file being sent would write over it as it is read.
      const char* record = std::getenv("GPIO_RECORD");
      struct stat is, rs;
      if (record != nullptr && *record != '\0' && stat(item.c_str(), &is) == 0 && stat(record, &rs) == 0 &&
          is.st_dev == rs.st_dev && is.st_ino == rs.st_ino) {
        error = std::string("GPIO_RECORD: ") + record + " is " + item + ", an item being sent: record into another file";
        return false;
      }
      PlanPiece piece;
      piece.kind = PlanPiece::Recording;
      piece.item = i;
      // A VCD's signal, when it has several, as the receivers' replay takes it.
      const char* signal = std::getenv("GPIO_REPLAY_SIGNAL");
      if (!readRecordingItem(item, signal != nullptr ? signal : "", piece.pulses, error,
                             recordingLines))
        return false;
      recordingLines += piece.pulses.size();
      piece.pulses.shrink_to_fit();
      add(std::move(piece));
    }
    planned.endMicros = at;
    plan.items.push_back(planned);
  }
  if (plan.micros() == 0) {
    error = "nothing to send: the items hold no time on the line";
    return false;
  }
  return true;
}

}  // namespace pulsesend
