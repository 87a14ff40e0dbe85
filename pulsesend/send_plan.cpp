#include "pulsesend/send_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "protocols/frame_item.h"
#include "protocols/protocol_list.h"
#include "protocols/waveform.h"
#include "pulsesend/recording_item.h"
#include "recording/span_sink.h"

namespace pulsesend {
namespace {

void append(std::vector<board::Span>& spans, int level, std::uint64_t us) {
  if (us == 0) return;
  if (!spans.empty() && spans.back().level == level) {
    spans.back().micros += us;
  } else {
    spans.push_back({level, us});
  }
}

// The spans of a waveform, appended to a plan: one span a level in a row;
// and cut into frames: while a margin is set, each packet the waveform ends
// is a frame of its own with that margin, and what comes between such
// frames one frame with none.
class PlanSink : public recording::SpanSink {
 public:
  explicit PlanSink(SendPlan& plan) : plan_(plan) {}
  void high(std::uint64_t us) override { add(1, us); }
  void low(std::uint64_t us) override { add(0, us); }
  void endPacket() override {
    if (marginNanos_ > 0) close();
  }
  bool failed() const override { return false; }
  // Frames from here on are of `item`, with `marginNanos` (0: none).
  void setMargin(std::uint64_t marginNanos, std::size_t item) {
    close();
    marginNanos_ = marginNanos;
    item_ = item;
  }
  // Ends the frame under way.
  void close() {
    if (current_.empty()) return;
    board::TimedFrame frame;
    frame.spans = std::move(current_);
    frame.marginNanos = marginNanos_;
    plan_.frames.push_back(std::move(frame));
    plan_.frameItem.push_back(item_);
    current_.clear();
  }

 private:
  void add(int level, std::uint64_t us) {
    append(plan_.spans, level, us);
    append(current_, level, us);
  }
  SendPlan& plan_;
  std::vector<board::Span> current_;
  std::uint64_t marginNanos_ = 0;
  std::size_t item_ = 0;
};

// The protocol an item names ("ev1527:..." names ev1527), or null.
const protocols::Protocol* protocolOf(const std::string& item) {
  const std::size_t colon = item.find(':');
  return colon == std::string::npos ? nullptr : protocols::findProtocol(item.substr(0, colon));
}

std::uint64_t total(const std::vector<board::Span>& spans) {
  std::uint64_t us = 0;
  for (const board::Span& s : spans) us += s.micros;
  return us;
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

bool planSend(const Options& options, double pulseScale, SendPlan& plan, std::string& error) {
  plan = SendPlan{};
  protocols::WaveformOptions wave;
  wave.repeat = options.repeat;
  wave.clockScale = pulseScale;
  PlanSink sink(plan);
  protocols::Waveform waveform(wave, sink);
  for (std::size_t i = 0; i < options.items.size(); ++i) {
    const std::string& item = options.items[i];
    // The gap before an item is its previous one's.
    if (i > 0) sink.low(options.gapMillis * 1000u);
    sink.setMargin(0, i);
    PlannedItem planned{item, false, total(plan.spans), 0};
    protocols::ItemStep step;
    std::string itemError;
    // The plan is held whole before the send: an item whose repeats would
    // hold more spans than that allows is refused before they are built.
    if (protocols::readItem(item, 1, true, step, itemError) == protocols::ItemRead::Ok &&
        step.kind == protocols::ItemStep::Frame && options.repeatGiven) {
      const std::uint64_t spans = (step.spans.size() + 2) * static_cast<std::uint64_t>(options.repeat);
      if (plan.spans.size() + spans > kMaxPlanSpans) {
        error = "'" + item + "': " + std::to_string(options.repeat) + " repeats would be " + std::to_string(spans) +
                " spans, more than one send holds (" + std::to_string(kMaxPlanSpans) + "): give a smaller --repeat";
        return false;
      }
    }
    const protocols::ItemRead read = protocols::readItem(item, options.repeat, options.repeatGiven, step, itemError);
    if (read == protocols::ItemRead::Bad || (read == protocols::ItemRead::Unknown && !namesRecording(item))) {
      error = itemError;
      return false;
    }
    if (read == protocols::ItemRead::Ok) {
      const protocols::Protocol* protocol = protocolOf(item);
      if (step.kind == protocols::ItemStep::Frame && protocol != nullptr) {
        // The margin of the frame's own spans, as PULSE_SCALE stretches
        // them; not of the HIGH the waveform puts before a LOW, nor the gap.
        std::vector<board::Span> nominal;
        for (const pulse::Span& s : step.spans)
          nominal.push_back({s.level, static_cast<std::uint64_t>(std::llround(static_cast<double>(s.micros) * pulseScale))});
        sink.setMargin(marginNanos(protocol->format, nominal), i);
        waveform.frame(step.spans, step.repeat);
        sink.setMargin(0, i);
      }
      if (step.kind == protocols::ItemStep::Frame && protocol == nullptr) waveform.frame(step.spans, step.repeat);
      if (step.kind == protocols::ItemStep::High) waveform.high(step.us);
      if (step.kind == protocols::ItemStep::Low) waveform.low(step.us);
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
      // A VCD's signal, when it has several, as the receivers' replay takes it.
      const char* signal = std::getenv("GPIO_REPLAY_SIGNAL");
      if (!readRecordingItem(item, signal != nullptr ? signal : "", sink, error)) return false;
    }
    planned.endMicros = total(plan.spans);
    plan.items.push_back(planned);
  }
  sink.close();
  if (plan.micros() == 0) {
    error = "nothing to send: the items hold no time on the line";
    return false;
  }
  return true;
}

}  // namespace pulsesend
