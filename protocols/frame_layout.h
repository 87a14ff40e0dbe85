// A frame's bits as named fields, most significant first, in order of
// arrival: the one description of a protocol's bit layout, from which its
// values are decoded (fieldValue) and its bits encoded (packFields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace protocols {

struct FrameField {
  const char* name;     // "temperature": the name the project uses for the value
  const char* item;     // "TEMP": the field in pulsegen's item syntax
  unsigned bits;        // width
  bool optional;        // pulsegen may leave it out (then 0); only trailing fields
};

struct FrameLayout {
  const FrameField* fields;
  std::size_t count;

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

// "probe:TEMP,POSITIVE,CODE", "remote:CODE[,TRAILING]".
std::string itemSyntax(const char* protocol, const FrameLayout& layout);

// "0..127, 0|1, 0..15": each field's range.
std::string fieldRanges(const FrameLayout& layout);

}  // namespace protocols
