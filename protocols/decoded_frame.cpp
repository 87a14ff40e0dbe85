#include "protocols/decoded_frame.h"

#include <cstdio>
#include <cstring>

#include "protocols/protocol_list.h"

namespace protocols {
namespace {

// The magnitude, in whole units or tenths: "21", "5.3".
std::string magnitudeText(std::uint64_t magnitude, int decimals) {
  if (decimals == 0) return std::to_string(magnitude);
  return std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
}

// The bits of a two's-complement field as a magnitude, and whether negative.
std::uint64_t magnitude(const FieldValue& v, bool& negative) {
  const FrameField& f = *v.field;
  negative = f.twosComplement && f.bits > 0 && f.bits < 64 && ((v.raw >> (f.bits - 1)) & 1u);
  return negative ? (std::uint64_t{1} << f.bits) - v.raw : v.raw;
}

// As words show it: a two's-complement number signed, else the field's bits.
std::string rawText(const FieldValue& v) {
  bool negative = false;
  const std::uint64_t m = magnitude(v, negative);
  return (negative ? "-" : "") + magnitudeText(m, v.field->decimals);
}

std::string words(const DecodedFrame& frame, bool brief) {
  std::string text;
  for (const FieldValue& v : frame.values) {
    const FrameField& f = *v.field;
    if (f.label == nullptr) continue;
    if (!text.empty()) text += ", ";
    const char* label = brief ? f.shortLabel : f.label;
    if (*label != '\0') text += std::string(label) + " ";
    text += rawText(v) + f.unit;
  }
  return text;
}

}  // namespace

const FieldValue* DecodedFrame::find(const char* name) const {
  for (const FieldValue& v : values)
    if (std::strcmp(v.field->name, name) == 0) return &v;
  return nullptr;
}

const FieldValue* DecodedFrame::identity() const {
  const int id = identityField(*layout);
  return id < 0 ? nullptr : &values[static_cast<std::size_t>(id)];
}

DecodedFrame decodeFrame(const Protocol& protocol, std::uint64_t bits) {
  DecodedFrame frame;
  frame.protocol = &protocol;
  frame.bits = bits;
  frame.layout = &protocol.layout;
  const FrameLayout& layout = protocol.layout;
  for (std::size_t i = 0; i < layout.count; ++i) {
    const std::uint64_t raw = fieldValue(layout, bits, i);
    frame.values.push_back({&layout.fields[i], raw, 0});
  }
  for (std::size_t i = 0; i < layout.count; ++i) {
    FieldValue& v = frame.values[i];
    bool negative = false;
    v.number = static_cast<double>(magnitude(v, negative));
    if (negative) v.number = -v.number;
    if (v.field->decimals > 0) v.number /= 10;
    const int sign = v.field->signedBy;
    if (sign >= 0 && frame.values[static_cast<std::size_t>(sign)].raw == 0 && v.raw != 0) v.number = -v.number;
  }
  return frame;
}

std::string valuesText(const DecodedFrame& frame) { return words(frame, false); }
std::string shortText(const DecodedFrame& frame) { return words(frame, true); }

std::string numberText(const FieldValue& v) {
  bool negative = false;
  const std::uint64_t m = magnitude(v, negative);
  return (v.number < 0 ? "-" : "") + magnitudeText(m, v.field->decimals);
}

std::string jsonMembers(const DecodedFrame& frame, bool identityFirst) {
  std::string text;
  auto add = [&](const FieldValue& v) {
    if (!text.empty()) text += ",";
    text += std::string("\"") + v.field->name + "\":" + numberText(v);
  };
  const int id = identityFirst ? identityField(*frame.layout) : -1;
  if (id >= 0) add(frame.values[static_cast<std::size_t>(id)]);
  for (std::size_t i = 0; i < frame.values.size(); ++i)
    if (frame.values[i].field->label != nullptr && static_cast<int>(i) != id) add(frame.values[i]);
  return text;
}

}  // namespace protocols
