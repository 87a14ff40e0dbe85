#include "protocols/protocol_list.h"

#include <cstdio>

#include "protocols/nominal_frame.h"
#include "protocols/probe.h"
#include "protocols/remote.h"

namespace protocols {

const std::vector<Protocol>& protocols() {
  static const std::vector<Protocol> all = {
      {"probe", "temperature-probe frame", nullptr, kProbeFrame, kProbeLayout, probeValuesText, probeWords,
       probeJson},
      {"remote", "remote frame", "26-bit code, 6 trailing bits (default 0)", kRemoteFrame, kRemoteLayout,
       remoteValuesText, remoteWords, remoteJson},
  };
  return all;
}

const Protocol* findProtocol(const std::string& name) {
  for (const Protocol& p : protocols())
    if (name == p.name) return &p;
  return nullptr;
}

std::vector<unsigned> nominalFrame(const Protocol& protocol, std::uint64_t bits) {
  return pulsePairFrame(protocol.format, bits, static_cast<int>(protocol.layout.totalBits()));
}

std::string itemHelp(const Protocol& protocol) {
  char line[160];
  std::snprintf(line, sizeof line, "%-24s  %s: %s", itemSyntax(protocol.name, protocol.layout).c_str(),
                protocol.title,
                protocol.fieldsHelp ? protocol.fieldsHelp : fieldRanges(protocol.layout).c_str());
  return line;
}

std::string nominalLengthsText(const Protocol& protocol) {
  const pulse::PulsePairFormat& f = protocol.format;
  char line[160];
  std::snprintf(line, sizeof line, "%-7s lock %u, short %u, long %u", (std::string(protocol.name) + ":").c_str(),
                middle(f.lock), middle(f.shortPulse), middle(f.longPulse));
  return line;
}

}  // namespace protocols
