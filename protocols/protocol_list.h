// The one list of the protocols: what pulsecap analyses and listens for,
// what pulsegen can send, what the benchmarks and the tests go through. A
// protocol is its file (probe.h, remote.h: the frame drawn, its windows and
// its bit layout as data) and one entry here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/frame_layout.h"
#include "pulse/pulse_pair_decoder.h"

namespace protocols {

struct Protocol {
  const char* name;               // "probe", "remote": as items and reports name it
  const char* title;              // "temperature-probe frame"
  const char* fieldsHelp;         // the fields in words for pulsegen's help; null: their ranges
  pulse::PulsePairFormat format;  // the protocol's own windows
  FrameLayout layout;             // its bits as fields
  // The values of a complete frame's bits, in words: "temperature 21 C,
  // positive 1, probe code 5".
  std::string (*values)(std::uint64_t bits);
  // The same, short, for a line a frame: "21 C, positive 1, code 5".
  std::string (*words)(std::uint64_t bits);
  // The same as JSON members, under the names the project uses elsewhere:
  // "\"temperature\":21,\"positive\":1,\"code\":5".
  std::string (*json)(std::uint64_t bits);
};

// The probe, then the remote.
const std::vector<Protocol>& protocols();

// The protocol named `name`, or null.
const Protocol* findProtocol(const std::string& name);

// The LOW pulses of a well-formed frame holding `bits`, at nominal lengths.
std::vector<unsigned> nominalFrame(const Protocol& protocol, std::uint64_t bits);

// pulsegen's help line of the protocol's item:
//   "probe:TEMP,POSITIVE,CODE  temperature-probe frame: 0..127, 0|1, 0..15"
std::string itemHelp(const Protocol& protocol);

// "probe:  lock 2725, short 1000, long 2500": the nominal lengths in us.
std::string nominalLengthsText(const Protocol& protocol);

}  // namespace protocols
