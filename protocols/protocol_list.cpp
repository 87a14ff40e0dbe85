#include "protocols/protocol_list.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "protocols/ev1527.h"
#include "protocols/nexus.h"
#include "protocols/probe.h"
#include "protocols/rcswitch.h"
#include "protocols/remote.h"

namespace protocols {

namespace {

constexpr const char* kRcSwitchNames[] = {"rcswitch1", "rcswitch2", "rcswitch3",
                                          "rcswitch4", "rcswitch5", "rcswitch6"};
constexpr const char* kRcSwitchTitles[] = {
    "rc-switch protocol 1 (350 us)", "rc-switch protocol 2 (650 us)", "rc-switch protocol 3 (100 us)",
    "rc-switch protocol 4 (380 us)", "rc-switch protocol 5 (500 us)", "rc-switch protocol 6 (450 us, inverted)"};

Protocol rcSwitch(unsigned number) {
  Protocol p{kRcSwitchNames[number - 1], kRcSwitchTitles[number - 1], "code, BITS 12..32 (default 24)",
             rcSwitchFormat(kRcSwitchTable[number - 1], kRcSwitchBits), kRcSwitchLayout};
  p.repeats = kRcSwitchRepeats;
  p.minBits = kRcSwitchMinBits;
  p.maxBits = kRcSwitchMaxBits;
  return p;
}

}  // namespace

const std::vector<Protocol>& protocols() {
  static const std::vector<Protocol> all = [] {
    std::vector<Protocol> list = {
        {"probe", "temperature-probe frame", nullptr, kProbeFrame, kProbeLayout},
        {"remote", "remote frame", "26-bit code, 6 trailing bits (default 0)", kRemoteFrame, kRemoteLayout},
    };
    Protocol nexus{"nexus", "Nexus-family sensor", "id, channel, C (one decimal), %, battery ok (default 1)",
                   kNexusFrame, kNexusLayout};
    nexus.repeats = kNexusRepeats;
    nexus.confirmations = kNexusConfirmations;
    list.push_back(nexus);
    Protocol ev1527{"ev1527", "EV1527 remote", nullptr, kEv1527Frame, kEv1527Layout};
    ev1527.repeats = kRcSwitchRepeats;
    list.push_back(ev1527);
    for (unsigned n = 2; n <= kRcSwitchProtocols; ++n) list.push_back(rcSwitch(n));
    return list;
  }();
  return all;
}

const std::vector<Protocol>& namedProtocols() {
  static const std::vector<Protocol> named = {rcSwitch(1)};
  return named;
}

const Protocol* findProtocol(const std::string& name) {
  for (const Protocol& p : protocols())
    if (name == p.name) return &p;
  for (const Protocol& p : namedProtocols())
    if (name == p.name) return &p;
  return nullptr;
}

const Protocol* variant(const Protocol& protocol, unsigned bits) {
  if (bits == protocol.format.bits) return &protocol;
  if (protocol.maxBits == 0 || bits < protocol.minBits || bits > protocol.maxBits || protocol.layout.count != 1)
    return nullptr;
  struct Variant {
    FrameField field;
    Protocol protocol;
  };
  static std::mutex lock;
  static std::deque<Variant> made;
  const std::lock_guard<std::mutex> hold(lock);
  for (const Variant& v : made)
    if (v.protocol.name == protocol.name && v.protocol.format.bits == bits) return &v.protocol;
  made.push_back(Variant{protocol.layout.fields[0], protocol});
  Variant& v = made.back();
  v.field.bits = bits;
  v.protocol.format.bits = bits;
  v.protocol.layout = FrameLayout{&v.field, 1};
  return &v.protocol;
}

std::string itemText(const Protocol& protocol) {
  std::string text = itemSyntax(protocol.name, protocol.layout);
  if (protocol.maxBits > 0) text += "[,BITS]";
  return text;
}

std::vector<pulse::Span> nominalSpans(const Protocol& protocol, std::uint64_t bits) {
  return pulse::encodeFrame(protocol.format, bits);
}

RepeatedFrame repeatedFrame(const Protocol& protocol, std::uint64_t bits) {
  const std::vector<pulse::Span> one = nominalSpans(protocol, bits);
  RepeatedFrame frame;
  if (protocol.format.modulation == pulse::Modulation::PulseWidth && one.size() > 3) {
    // rc-switch's and EV1527's senders send the sync after each frame's
    // data: a receiver takes every repeat after the first, which the
    // previous one's sync opens.
    frame.first.assign(one.begin() + 2, one.end() - 1);
    frame.first.push_back(one[0]);
    frame.first.push_back(one[1]);
    frame.next = frame.first;
    return frame;
  }
  const bool shared = one.size() > 1 && one.front().level == one.back().level && one.front().micros == one.back().micros;
  frame.next.assign(one.begin() + (shared ? 1 : 0), one.end());
  frame.first = one;
  return frame;
}

std::vector<pulse::Span> repeatedSpans(const Protocol& protocol, std::uint64_t bits, unsigned times) {
  const RepeatedFrame frame = repeatedFrame(protocol, bits);
  std::vector<pulse::Span> out;
  for (unsigned r = 0; r < times; ++r) {
    const std::vector<pulse::Span>& part = r == 0 ? frame.first : frame.next;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<unsigned> nominalFrame(const Protocol& protocol, std::uint64_t bits) {
  return pulse::encodeLowPulses(protocol.format, bits);
}

std::string itemHelp(const Protocol& protocol) {
  char line[160];
  std::snprintf(line, sizeof line, "%-24s  %s: %s", itemText(protocol).c_str(),
                protocol.title,
                protocol.fieldsHelp ? protocol.fieldsHelp : fieldRanges(protocol.layout).c_str());
  return line;
}

std::string nominalLengthsText(const Protocol& protocol) {
  char line[200];
  std::snprintf(line, sizeof line, "%-7s %s", (std::string(protocol.name) + ":").c_str(),
                pulse::nominalLengths(protocol.format).c_str());
  return line;
}

unsigned longestWindow() {
  unsigned longest = 0;
  // Each format's own longest window is compared; an empty list would give 0.
  for (const Protocol& p : protocols()) longest = std::max(longest, pulse::longestWindow(p.format));
  return longest;
}

}  // namespace protocols
