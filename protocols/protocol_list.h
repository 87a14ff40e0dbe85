// The one list of the protocols: what pulsecap analyses and listens for,
// what pulsegen can send, what the benchmarks and the tests go through. A
// protocol is its file (probe.h, remote.h: the frame drawn, its modulation
// and timings as data, its bit layout as typed fields) and one entry here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/decoded_frame.h"
#include "protocols/frame_layout.h"
#include "pulse/frame_decoder.h"

namespace protocols {

struct Protocol {
  const char* name;           // "probe", "remote": as items and reports name it
  const char* title;          // "temperature-probe frame"
  const char* fieldsHelp;     // the fields in words for pulsegen's help; null: their ranges
  pulse::SignalFormat format;  // its modulation and its own windows
  FrameLayout layout;         // its bits as fields
};

// The probe, then the remote.
const std::vector<Protocol>& protocols();

// The protocol named `name`, or null.
const Protocol* findProtocol(const std::string& name);

// The spans of a well-formed frame holding `bits`, at nominal lengths; and
// its LOW pulses alone.
std::vector<pulse::Span> nominalSpans(const Protocol& protocol, std::uint64_t bits);
std::vector<unsigned> nominalFrame(const Protocol& protocol, std::uint64_t bits);

// pulsegen's help line of the protocol's item:
//   "probe:TEMP,POSITIVE,CODE  temperature-probe frame: 0..127, 0|1, 0..15"
std::string itemHelp(const Protocol& protocol);

// "probe:  lock 2725, short 1000, long 2500": the nominal lengths in us.
std::string nominalLengthsText(const Protocol& protocol);

// The longest window of any protocol on the list, in us.
unsigned longestWindow();

}  // namespace protocols
