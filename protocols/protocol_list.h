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
  // How many times a transmitter sends a frame, back to back, the sync
  // between repeats: pulsegen's default (1: each frame once, as before).
  unsigned repeats = 1;
  // How many repeats in a row must agree before a reading counts: 2 for a
  // frame without a checksum (Nexus).
  unsigned confirmations = 1;
  // Lengths a variant may have (rc-switch's codes: 12 to 32 bits); 0: none.
  unsigned minBits = 0, maxBits = 0;
};

// A LOW longer than this ends a burst of repeats, as a second of silence
// does: no transmitter of the list leaves as long between two repeats of
// one transmission, and a key let go and pressed again on a quiet line
// leaves about that much or more.
constexpr unsigned kBurstGapMicros = 100000;

// What pulsecap listens for: the probe, the remote, Nexus, EV1527 and
// rc-switch's protocols 2 to 6 (protocol 1 at 24 bits is EV1527's frame).
const std::vector<Protocol>& protocols();

// The protocols known by name only: rcswitch1 (EV1527's frame, its code
// alone). pulsegen sends them, codecatch --protocol listens for them.
const std::vector<Protocol>& namedProtocols();

// The protocol named `name`, on either list, or null.
const Protocol* findProtocol(const std::string& name);

// `protocol` with frames of `bits` bits (minBits..maxBits), its whole code
// field that long: the same object for the same name and length, for as
// long as the program runs. Null when it has no such variant.
const Protocol* variant(const Protocol& protocol, unsigned bits);

// The spans of a well-formed frame holding `bits`, at nominal lengths; and
// its LOW pulses alone.
std::vector<pulse::Span> nominalSpans(const Protocol& protocol, std::uint64_t bits);
std::vector<unsigned> nominalFrame(const Protocol& protocol, std::uint64_t bits);

// `times` frames holding `bits` back to back, as a transmitter repeats
// them: pulse distance, the mark a frame ends with opens the next; pulse
// width, each frame's data then its sync, as rc-switch sends them (a
// receiver takes every repeat but the first).
std::vector<pulse::Span> repeatedSpans(const Protocol& protocol, std::uint64_t bits, unsigned times);

// The same, in parts: `times` frames back to back are `first`, then
// `next` times - 1 times; for a count of repeats too large to hold whole.
struct RepeatedFrame {
  std::vector<pulse::Span> first, next;
};
RepeatedFrame repeatedFrame(const Protocol& protocol, std::uint64_t bits);

// pulsegen's item syntax: "nexus:ID,CHANNEL,TEMPERATURE,HUMIDITY[,BATTERY]",
// "rcswitch2:CODE[,BITS]".
std::string itemText(const Protocol& protocol);

// pulsegen's help line of the protocol's item:
//   "probe:TEMP,POSITIVE,CODE  temperature-probe frame: 0..127, 0|1, 0..15"
std::string itemHelp(const Protocol& protocol);

// "probe:  lock 2725, short 1000, long 2500": the nominal lengths in us.
std::string nominalLengthsText(const Protocol& protocol);

// The longest window of any protocol on the list, in us.
unsigned longestWindow();

}  // namespace protocols
