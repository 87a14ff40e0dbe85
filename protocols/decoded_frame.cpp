/*
 * Turns a frame's bits into a record of field values, and such a record into words or JSON
 * members. decodeFrame() fills the values in layout order with the whole field after them; the
 * text functions rely on that order to find the whole field at index `count` and the identity at
 * its layout index. A sign given by a flag field shows in `number` alone, as `raw` keeps the bits.
 */
#include "protocols/decoded_frame.h"

#include <cstdio>
#include <cstring>

#include "protocols/protocol_list.h"

namespace protocols {
namespace {

// As words show it: the value, a two's-complement number signed, a field
// signed by a flag its magnitude.
std::string rawText(const FieldValue& v) { return unitsText(fieldNumber(*v.field, v.raw), v.field->decimals); }

// A field with a null label is left out; an empty label shows the value alone.
std::string words(const DecodedFrame& frame, bool brief) {
  std::string text;
  auto add = [&](const FieldValue& v) {
    const FrameField& f = *v.field;
    if (f.label == nullptr) return;
    if (!text.empty()) text += ", ";
    const char* label = brief ? f.shortLabel : f.label;
    if (*label != '\0') text += std::string(label) + " ";
    text += rawText(v) + f.unit;
  };
  // The whole field, when there is one, is the last value and shown first.
  const std::size_t n = frame.layout->count;
  if (frame.values.size() > n) add(frame.values[n]);
  for (std::size_t i = 0; i < n; ++i) add(frame.values[i]);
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

// The frame keeps pointers into `protocol`, which must outlive it.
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
  if (layout.whole != nullptr) frame.values.push_back({layout.whole, bits & fieldMax(*layout.whole), 0});
  // A second pass, because a field's sign flag may come after it in the layout. A flag of 0 means
  // negative: a number of 53 in tenths becomes 5.3, then -5.3. A raw 0 is left alone, which avoids
  // -0.
  for (std::size_t i = 0; i < frame.values.size(); ++i) {
    FieldValue& v = frame.values[i];
    v.number = static_cast<double>(fieldNumber(*v.field, v.raw));
    if (v.field->decimals > 0) v.number /= 10;
    const int sign = v.field->signedBy;
    if (sign >= 0 && frame.values[static_cast<std::size_t>(sign)].raw == 0 && v.raw != 0) v.number = -v.number;
  }
  return frame;
}

std::string refusal(const Protocol& protocol, std::uint64_t bits) { return brokenRule(protocol.layout, bits); }

std::string valuesText(const DecodedFrame& frame) { return words(frame, false); }
std::string shortText(const DecodedFrame& frame) { return words(frame, true); }

std::string numberText(const FieldValue& v) {
  // Works on the integer, so that tenths are not rounded from a double: 53 with a `number` of -5.3
  // becomes -53.
  std::int64_t n = fieldNumber(*v.field, v.raw);
  if (v.number < 0 && n > 0) n = -n;  // signed by its flag
  return unitsText(n, v.field->decimals);
}

std::string jsonMembers(const DecodedFrame& frame, bool identityFirst) {
  std::string text;
  auto add = [&](const FieldValue& v) {
    if (!text.empty()) text += ",";
    text += std::string("\"") + v.field->name + "\":" + numberText(v);
  };
  const std::size_t n = frame.layout->count;
  if (frame.values.size() > n) add(frame.values[n]);
  // An id of -1 matches no index in the loop below; otherwise the identity is written here and
  // skipped there.
  const int id = identityFirst ? identityField(*frame.layout) : -1;
  if (id >= 0) add(frame.values[static_cast<std::size_t>(id)]);
  for (std::size_t i = 0; i < n; ++i)
    if (frame.values[i].field->label != nullptr && static_cast<int>(i) != id) add(frame.values[i]);
  return text;
}

}  // namespace protocols
