// One decoded frame: its protocol and its fields' values, typed by the
// layout. Every output of a frame is written from this record alone: the
// analysis's words, a line a frame, JSON members, the MQTT payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/frame_layout.h"

namespace protocols {

struct Protocol;

struct FieldValue {
  const FrameField* field;
  std::uint64_t raw;  // the field's bits
  // The value as a number: signed by its sign flag, in whole units or
  // tenths as the field says.
  double number;
};

struct DecodedFrame {
  const Protocol* protocol = nullptr;
  const FrameLayout* layout = nullptr;  // the protocol's
  std::uint64_t bits = 0;
  std::vector<FieldValue> values;  // in layout order, then the whole field if the layout has one

  // The field named `name`, or null.
  const FieldValue* find(const char* name) const;
  // The field that identifies the transmitter, or null.
  const FieldValue* identity() const;
};

DecodedFrame decodeFrame(const Protocol& protocol, std::uint64_t bits);

// The validity rule a complete frame breaks, in words, or "": such a frame
// is refused (the analysis says which rule).
std::string refusal(const Protocol& protocol, std::uint64_t bits);

// "temperature 21 C, positive 1, probe code 5": every shown field, in words.
std::string valuesText(const DecodedFrame& frame);
// The same, short, for a line a frame: "21 C, positive 1, code 5".
std::string shortText(const DecodedFrame& frame);
// JSON members, the numbers signed: "\"temperature\":21,\"positive\":1,\"code\":5".
// With `identityFirst`, the identifying field comes first.
std::string jsonMembers(const DecodedFrame& frame, bool identityFirst = false);

// A field's number as JSON writes it: "21", "-5.3".
std::string numberText(const FieldValue& value);

}  // namespace protocols
