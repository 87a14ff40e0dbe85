#include "protocols/frame_layout.h"

namespace protocols {

std::uint64_t fieldValue(const FrameLayout& layout, std::uint64_t bits, std::size_t index) {
  unsigned below = 0;  // bits of the fields after it
  for (std::size_t i = index + 1; i < layout.count; ++i) below += layout.fields[i].bits;
  return (bits >> below) & fieldMax(layout.fields[index]);
}

std::uint64_t packFields(const FrameLayout& layout, const std::vector<std::uint64_t>& values) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < layout.count; ++i) {
    const std::uint64_t v = i < values.size() ? values[i] & fieldMax(layout.fields[i]) : 0;
    bits = (bits << layout.fields[i].bits) | v;
  }
  return bits;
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
  std::size_t open = 0;
  for (std::size_t i = 0; i < layout.count; ++i) {
    const FrameField& f = layout.fields[i];
    if (f.optional) {
      text += "[";
      ++open;
    }
    if (i > 0) text += ",";
    text += f.item;
  }
  return text + std::string(open, ']');
}

std::string fieldRanges(const FrameLayout& layout) {
  std::string text;
  for (std::size_t i = 0; i < layout.count; ++i) {
    if (i > 0) text += ", ";
    const std::uint64_t max = fieldMax(layout.fields[i]);
    text += max == 1 ? std::string("0|1") : "0.." + std::to_string(max);
  }
  return text;
}

}  // namespace protocols
