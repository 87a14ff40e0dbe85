/*
 * Cuts a frame's bits into field values, packs values back into bits and words both for output,
 * all from the FrameLayout table. Fields sit most significant first, so a field's position is the
 * sum of the widths after it. fieldValue gives the raw slice, fieldNumber adds sign and offset,
 * and brokenRule holds that number against the field's range. itemSyntax and fieldRanges both walk
 * the list from itemFields, so names and ranges line up, unless a whole field stands in for them.
 */
#include "protocols/frame_layout.h"

namespace protocols {

std::uint64_t fieldValue(const FrameLayout& layout, std::uint64_t bits, std::size_t index) {
  // For Nexus's channel, index 3, the later fields take 12 + 4 + 8 = 24 bits, so the frame is
  // shifted by 24 and masked with 3.
  unsigned below = 0;  // bits of the fields after it
  for (std::size_t i = index + 1; i < layout.count; ++i) below += layout.fields[i].bits;
  return (bits >> below) & fieldMax(layout.fields[index]);
}

std::uint64_t packFields(const FrameLayout& layout, const std::vector<std::uint64_t>& values) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < layout.count; ++i) {
    // Without the mask an oversized value would spill into the field before it. It also cuts a
    // negative number to its two's complement: -53 in 12 bits is 4043.
    const std::uint64_t v = i < values.size() ? values[i] & fieldMax(layout.fields[i]) : 0;
    bits = (bits << layout.fields[i].bits) | v;
  }
  return bits;
}

std::int64_t fieldNumber(const FrameField& f, std::uint64_t raw) {
  std::int64_t v = static_cast<std::int64_t>(raw);
  // The top bit marks a negative: 4043 in 12 bits gives -(4096 - 4043) = -53.
  if (f.twosComplement && f.bits > 0 && f.bits < 64 && ((raw >> (f.bits - 1)) & 1u))
    v = -static_cast<std::int64_t>((std::uint64_t{1} << f.bits) - raw);
  return v + f.offset;
}

std::int64_t fieldNumber(const FrameLayout& layout, std::uint64_t bits, std::size_t index) {
  return fieldNumber(layout.fields[index], fieldValue(layout, bits, index));
}

std::string unitsText(std::int64_t value, int decimals) {
  // Negating as unsigned keeps the lowest int64 value from overflowing.
  const std::uint64_t m = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The sign is kept apart because -3 tenths divides to 0 and would lose it; this way it prints
  // "-0.3".
  const std::string sign = value < 0 ? "-" : "";
  if (decimals == 0) return sign + std::to_string(m);
  return sign + std::to_string(m / 10) + "." + std::to_string(m % 10);
}

std::string brokenRule(const FrameLayout& layout, std::uint64_t bits) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    const FrameField& f = layout.fields[i];
    if (!f.ranged) continue;
    const std::int64_t v = fieldNumber(layout, bits, i);
    // Fields are checked in layout order and the first one out of range is reported.
    if (v >= f.min && v <= f.max) continue;
    const std::string what = std::string(f.name) + " " + unitsText(v, f.decimals) + f.unit;
    if (f.min == f.max) return what + ", not " + unitsText(f.min, f.decimals);
    return what + (v < f.min ? ", under " + unitsText(f.min, f.decimals) : ", over " + unitsText(f.max, f.decimals));
  }
  return "";
}

std::vector<std::size_t> itemFields(const FrameLayout& layout) {
  std::vector<std::size_t> out;
  // An explicit order wins even beside a whole field; a whole field without one leaves the list
  // empty.
  if (layout.itemOrder != nullptr) {
    for (std::size_t i = 0; i < layout.itemCount; ++i) out.push_back(layout.itemOrder[i]);
  } else if (layout.whole == nullptr) {
    for (std::size_t i = 0; i < layout.count; ++i)
      if (layout.fields[i].item != nullptr) out.push_back(i);
  }
  return out;
}

int identityField(const FrameLayout& layout) {
  for (std::size_t i = 0; i < layout.count; ++i)
    if (layout.fields[i].identifies) return static_cast<int>(i);
  return -1;
}

int firstMeasure(const FrameLayout& layout) {
  for (std::size_t i = 0; i < layout.count; ++i)
    if (layout.fields[i].measure != nullptr) return static_cast<int>(i);
  return -1;
}

std::string itemSyntax(const char* protocol, const FrameLayout& layout) {
  std::string text = std::string(protocol) + ":";
  if (layout.whole != nullptr) return text + layout.whole->item;
  std::size_t open = 0;
  bool first = true;
  for (std::size_t i : itemFields(layout)) {
    const FrameField& f = layout.fields[i];
    if (f.optional) {
      // The bracket opens before the comma and closes only at the end, so optional fields nest:
      // "A[,B[,C]]".
      text += "[";
      ++open;
    }
    if (!first) text += ",";
    first = false;
    text += f.item;
  }
  return text + std::string(open, ']');
}

namespace {

std::string fieldRange(const FrameField& f) {
  if (f.ranged) return unitsText(f.min, f.decimals) + ".." + unitsText(f.max, f.decimals);
  const std::uint64_t max = fieldMax(f);
  if (f.twosComplement && f.bits > 1 && f.bits < 64) {
    // 12 bits in tenths: max 4095, top 2047, so "-204.8..204.7" with no offset.
    const std::int64_t top = static_cast<std::int64_t>(max >> 1);
    return unitsText(-top - 1 + f.offset, f.decimals) + ".." + unitsText(top + f.offset, f.decimals);
  }
  if (f.offset != 0)
    return std::to_string(f.offset) + ".." + std::to_string(static_cast<std::int64_t>(max) + f.offset);
  return max == 1 ? std::string("0|1") : "0.." + std::to_string(max);
}

}  // namespace

std::string fieldRanges(const FrameLayout& layout) {
  if (layout.whole != nullptr) return fieldRange(*layout.whole);
  std::string text;
  bool first = true;
  for (std::size_t i : itemFields(layout)) {
    if (!first) text += ", ";
    first = false;
    text += fieldRange(layout.fields[i]);
  }
  return text;
}

}  // namespace protocols
