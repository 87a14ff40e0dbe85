// A frame's bits as named, typed fields, most significant first, in order
// of arrival: the one description of a protocol's bit layout, from which
// its values are decoded (fieldValue, decoded_frame.h), its bits encoded
// (packFields), and every output is written: words, JSON lines, MQTT,
// Home Assistant discovery, pulsegen's item syntax and help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace protocols {

struct FrameField {
  const char* name;        // "temperature": the name the project uses for the value, JSON's key
  const char* item;        // "TEMP": the field in pulsegen's item syntax
  unsigned bits;           // width
  bool optional;           // pulsegen may leave it out (then 0); only trailing fields
  const char* label;       // in words: "probe code"; null: never shown (checked, then dropped)
  const char* shortLabel;  // in a line a frame: "code"; "": the value alone
  const char* unit;        // after the value in words: " C"; "" for none
  int signedBy = -1;       // the sign flag's field: 0 there makes the value negative
                           // where it is a number (JSON, MQTT); -1: unsigned
  int decimals = 0;        // the raw value counts tenths (1) of the unit, or whole ones (0)
  bool identifies = false;  // names the transmitter (a probe's code): MQTT's topic
  bool twosComplement = false;  // the bits are a signed two's-complement number
  // What a home-automation system calls the measure ("temperature", as
  // Home Assistant's device classes) and its unit's symbol ("\u00b0C"); null:
  // not a measure of its own.
  const char* measure = nullptr;
  const char* unitSymbol = nullptr;
  // The value is the bits (signed, for two's complement) plus `offset`: a
  // channel sent 0 for channel 1 has offset 1. Every output and pulsegen's
  // item take the value.
  std::int64_t offset = 0;
  // A validity rule: a frame whose value here lies outside min..max (in the
  // field's units: tenths where `decimals` is 1) is refused.
  bool ranged = false;
  std::int64_t min = 0, max = 0;
  // The value pulsegen sends when the item leaves the field out (optional
  // trailing fields) or does not name it (a null `item`).
  std::int64_t fallback = 0;
};

// A field with a validity rule: its value must lie in min..max.
constexpr FrameField validIn(FrameField f, std::int64_t min, std::int64_t max) {
  f.ranged = true;
  f.min = min;
  f.max = max;
  return f;
}
// A field whose value is its bits plus `offset`.
constexpr FrameField offsetBy(FrameField f, std::int64_t offset) {
  f.offset = offset;
  return f;
}
// A field pulsegen sends as `value` when the item does not give it.
constexpr FrameField sentAs(FrameField f, std::int64_t value) {
  f.fallback = value;
  return f;
}
// Two's-complement fields are the same in words and in numbers; a field
// signed by a flag shows its magnitude in words, beside the flag.

struct FrameLayout {
  const FrameField* fields;
  std::size_t count;
  // The fields pulsegen's item gives, in the item's order, by index; null:
  // every field with an item name, in layout order.
  const unsigned char* itemOrder = nullptr;
  std::size_t itemCount = 0;
  // A field spanning every bit of the frame (an EV1527 code over its id and
  // data), shown before the others; with it, pulsegen's item is that one
  // value. Null: none.
  const FrameField* whole = nullptr;

  constexpr unsigned totalBits() const {
    unsigned n = 0;
    for (std::size_t i = 0; i < count; ++i) n += fields[i].bits;
    return n;
  }
};

// The largest value `field` holds.
constexpr std::uint64_t fieldMax(const FrameField& field) {
  return field.bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << field.bits) - 1;
}

// Field `index` of a complete frame's bits.
std::uint64_t fieldValue(const FrameLayout& layout, std::uint64_t bits, std::size_t index);

// The frame's bits from its field values, in layout order; missing trailing
// values are 0, and each value is cut to its field's width.
std::uint64_t packFields(const FrameLayout& layout, const std::vector<std::uint64_t>& values);

// Field `index`'s value: its bits, signed for two's complement, plus its
// offset (a sign flag left aside).
std::int64_t fieldNumber(const FrameLayout& layout, std::uint64_t bits, std::size_t index);
std::int64_t fieldNumber(const FrameField& field, std::uint64_t raw);

// A value in a field's units as words show it: "-5.3", "64".
std::string unitsText(std::int64_t value, int decimals);

// The validity rule the frame breaks, in words ("humidity 120 %, over
// 100"), or "" when it keeps every one.
std::string brokenRule(const FrameLayout& layout, std::uint64_t bits);

// The fields pulsegen's item gives, in its order, by index into `fields`
// (the whole field, when the layout has one, is not among them).
std::vector<std::size_t> itemFields(const FrameLayout& layout);

// The index of the field that identifies the transmitter, or -1.
int identityField(const FrameLayout& layout);

// The index of the layout's first measure (a field with `measure`), or -1.
int firstMeasure(const FrameLayout& layout);

// "probe:TEMP,POSITIVE,CODE", "remote:CODE[,TRAILING]".
std::string itemSyntax(const char* protocol, const FrameLayout& layout);

// "0..127, 0|1, 0..15": each field's range.
std::string fieldRanges(const FrameLayout& layout);

}  // namespace protocols
