/*
 * Holds the protocol table and answers from its entries: lookup by name, frames at nominal
 * lengths, help lines and the longest window. Encoding is left to the pulse functions, driven by
 * each entry's format, while help text comes from its layout.
 */
#include "protocols/protocol_list.h"

#include <algorithm>
#include <cstdio>

#include "protocols/ev1527.h"
#include "protocols/nexus.h"
#include "protocols/probe.h"
#include "protocols/remote.h"

namespace protocols {

const std::vector<Protocol>& protocols() {
  // Built on the first call and constant from then on, so pointers into it stay valid while the
  // program runs.
  static const std::vector<Protocol> all = {
      {"probe", "temperature-probe frame", nullptr, kProbeFrame, kProbeLayout},
      {"remote", "remote frame", "26-bit code, 6 trailing bits (default 0)", kRemoteFrame, kRemoteLayout},
      {"nexus", "Nexus-family sensor frame", nullptr, kNexusFrame, kNexusLayout},
      {"ev1527", "EV1527 remote frame", nullptr, kEv1527Frame, kEv1527Layout},
  };
  return all;
}

const Protocol* findProtocol(const std::string& name) {
  for (const Protocol& p : protocols())
    if (name == p.name) return &p;
  return nullptr;
}

std::vector<pulse::Span> nominalSpans(const Protocol& protocol, std::uint64_t bits) {
  return pulse::encodeFrame(protocol.format, bits);
}

std::vector<unsigned> nominalFrame(const Protocol& protocol, std::uint64_t bits) {
  return pulse::encodeLowPulses(protocol.format, bits);
}

std::string itemHelp(const Protocol& protocol) {
  char line[160];
  // The strings behind c_str() are temporaries that live until this call ends. Text past 159
  // characters is cut.
  std::snprintf(line, sizeof line, "%-24s  %s: %s", itemSyntax(protocol.name, protocol.layout).c_str(),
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
