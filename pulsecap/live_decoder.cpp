/*
 * Passes each pulse to one attempt tracker per protocol and writes a line for each frame that
 * counts, to the stream given at construction or, after writeThrough(), to that output instead.
 * Trackers and protocols are matched by index, so the formats must come in the protocol list's
 * order. Times are the wall clock at the start of listening plus the pulse's own offset. With
 * verbose set, attempts that failed late in their frame go to the diagnostics stream, a limited
 * number a second.
 */
#include "pulsecap/live_decoder.h"

#include <cerrno>
#include <ctime>
#include <string>

#include "protocols/protocol_list.h"

namespace pulsecap {
namespace {

std::string timeText(std::int64_t wallNanos, bool utc) {
  const std::time_t seconds = static_cast<std::time_t>(wallNanos / 1000000000);
  // Whole milliseconds, cut and not rounded: 1234567890 ns is 1234 ms, of which 234 belong to the
  // running second.
  const int millis = static_cast<int>((wallNanos / 1000000) % 1000);
  std::tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &parts);
  // Goes on where strftime stopped; the zero padding keeps 7 ms as ".007".
  std::snprintf(text + n, sizeof text - n, ".%03d%s", millis, utc ? "Z" : "");
  return text;
}

}  // namespace

std::string localTimeText(std::int64_t wallNanos) { return timeText(wallNanos, false); }
std::string utcTimeText(std::int64_t wallNanos) { return timeText(wallNanos, true); }

LiveDecoder::LiveDecoder(bool json, bool verbose, std::int64_t wallStartNanos,
                         const std::vector<pulse::SignalFormat>& formats, std::FILE* out,
                         std::FILE* diagnostics)
    : json_(json), verbose_(verbose), wallStart_(wallStartNanos), out_(out), diagnostics_(diagnostics) {
  const std::vector<protocols::Protocol>& all = protocols::protocols();
  for (std::size_t k = 0; k < formats.size(); ++k) {
    if (k < all.size())
      trackers_.emplace_back(formats[k], all[k]);
    else
      trackers_.emplace_back(formats[k]);
  }
}

void LiveDecoder::pulse(const Pulse& p) {
  const std::vector<protocols::Protocol>& all = protocols::protocols();
  for (std::size_t k = 0; k < trackers_.size(); ++k) {
    // How far the attempt had come before this pulse: a near miss is one
    // that got past the middle of its frame.
    const int before = trackers_[k].dataPulsesRead();
    Attempt a;
    if (!trackers_[k].feed(p, a)) continue;
    const protocols::Protocol& protocol = all[k];
    // The pulse's end is in us and the wall clock in ns, hence the factor.
    const std::int64_t when = wallStart_ + static_cast<std::int64_t>(p.end) * 1000;
    if (!a.decoded) {
      if (verbose_ && before >= static_cast<int>(pulse::dataSpans(protocol.format) / 2)) nearMiss(protocol.name, a, p.end);
      continue;
    }
    if (!a.counts) continue;  // a repeat, or one that waits for its confirmation
    ++frames_;
    const protocols::DecodedFrame frame = protocols::decodeFrame(protocol, a.bits);
    if (beforeLine_) beforeLine_();
    std::string line = json_ ? "{\"time\":\"" + utcTimeText(when) + "\",\"protocol\":\"" + protocol.name + "\"," +
                                   protocols::jsonMembers(frame) + "}\n"
                             : localTimeText(when) + " " + protocol.name + ": " + protocols::shortText(frame) + "\n";
    if (output_ != nullptr) {
      // A line refused for want of room is counted and dropped, so decoding never waits here. out_
      // is left alone in this mode.
      if (!output_->take(line, false)) ++unwritten_;
      continue;
    }
    std::fputs(line.c_str(), out_);
    // Flushed line by line, so that a reader at the other end of a pipe sees each frame as it
    // comes. Only the first failure is kept, with errno taken right after it.
    if (!failed_ && (std::fflush(out_) != 0 || std::ferror(out_))) {
      failed_ = true;
      error_ = errno;
    }
  }
}

void LiveDecoder::nearMiss(const char* protocol, const Attempt& a, std::uint64_t at) {
  // Seconds of the stream, not a sliding window: misses at 2.9 s and 3.1 s fall under separate
  // limits.
  const std::uint64_t second = at / 1000000;
  if (second != missSecond_) {
    missSecond_ = second;
    missesSaid_ = 0;
  }
  if (missesSaid_ >= kNearMissesPerSecond) {
    // Carried over the change of second, and told with the next near miss that is printed.
    ++missesUnsaid_;
    return;
  }
  ++missesSaid_;
  const std::int64_t when = wallStart_ + static_cast<std::int64_t>(at) * 1000;
  std::string more;
  if (missesUnsaid_ > 0) {
    more = " (and " + std::to_string(missesUnsaid_) + " more near miss" + (missesUnsaid_ == 1 ? "" : "es") +
           " not shown)";
    missesUnsaid_ = 0;
  }
  if (beforeLine_) beforeLine_();
  std::fprintf(diagnostics_, "pulsecap: %s %s near miss: %s%s\n", localTimeText(when).c_str(), protocol,
               a.why.c_str(), more.c_str());
  std::fflush(diagnostics_);
}

}  // namespace pulsecap
