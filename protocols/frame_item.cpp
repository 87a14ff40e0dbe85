#include "protocols/frame_item.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cli/number_argument.h"
#include "protocols/frame_layout.h"
#include "protocols/protocol_list.h"

namespace protocols {
namespace {

// The range a value of `f` may take, in its units (tenths where it counts
// them): its validity rule's, else what its bits hold.
void valueRange(const FrameField& f, std::int64_t& lo, std::int64_t& hi) {
  if (f.ranged) {
    lo = f.min;
    hi = f.max;
    return;
  }
  const std::uint64_t max = fieldMax(f);
  // With 8 bits and no offset, max is 255, so hi is 127 and lo is -128.
  if (f.twosComplement && f.bits > 1 && f.bits < 64) {
    hi = static_cast<std::int64_t>(max >> 1) + f.offset;
    lo = -static_cast<std::int64_t>(max >> 1) - 1 + f.offset;
    return;
  }
  lo = f.offset;
  // The maximum is capped before the cast, since one past the signed range would turn negative.
  hi = static_cast<std::int64_t>(std::min<std::uint64_t>(max, INT64_MAX - 1)) + f.offset;
}

// One value of an item for field `f`, in its units: a whole number, signed
// where the field holds negatives, with at most `decimals` decimals.
bool readValue(const std::string& text, const FrameField& f, const std::string& item, const std::string& want,
               std::int64_t& value, std::string& error) {
  std::int64_t lo = 0, hi = 0;
  valueRange(f, lo, hi);
  const std::string name = f.item ? f.item : f.name;
  std::size_t i = 0;
  // A minus counts as a sign only where the range goes below 0; elsewhere it stops the digit scan
  // at once and the text is refused as not a number.
  const bool negative = !text.empty() && text[0] == '-' && lo < 0;
  if (negative) ++i;
  std::uint64_t whole = 0, tenths = 0;
  bool digits = false, bad = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // Only noted here: the scan goes on, so that a long text that is also malformed gets the
    // message about its form, not its range.
    if (whole > UINT64_MAX / 100) bad = true;
    whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
  }
  // The point is taken only with a single digit that ends the text, so "21." and "21.55" stop
  // short of the end and are refused, as is ".5", which has no whole digits.
  if (i < text.size() && text[i] == '.' && f.decimals > 0 && i + 2 == text.size() && text[i + 1] >= '0' &&
      text[i + 1] <= '9') {
    tenths = static_cast<unsigned>(text[i + 1] - '0');
    i += 2;
  }
  if (!digits || i != text.size()) {
    error = "'" + item + "': " + name + " '" + text + "' is not " +
            (f.decimals > 0 ? "a number with at most one decimal" : "a whole number") + " (want " + want + ")";
    return false;
  }
  const std::string range = unitsText(lo, f.decimals) + ".." + unitsText(hi, f.decimals);
  // In a field with decimals both "21" and "21.0" become 210, as lo and hi count tenths there.
  const std::uint64_t units = f.decimals > 0 ? whole * 10 + tenths : whole;
  const std::string outside = "'" + item + "': " + name + " " + text + " is outside " + range + " (want " + want + ")";
  if (bad || units > static_cast<std::uint64_t>(INT64_MAX)) {
    error = outside;
    return false;
  }
  const std::int64_t v = negative ? -static_cast<std::int64_t>(units) : static_cast<std::int64_t>(units);
  if (v < lo || v > hi) {
    error = outside;
    return false;
  }
  value = v;
  return true;
}

// The field's bits for value `v`.
std::uint64_t rawBits(const FrameField& f, std::int64_t v) {
  // The mask wraps a negative difference into two's complement: with a mask of 255 and no offset,
  // -5 becomes 251.
  return static_cast<std::uint64_t>(v - f.offset) & fieldMax(f);
}

// Keeps empty parts: "1,,2" gives three, and an empty text gives one empty part, so the result is
// never empty. For the last part the count passed to substr() is far too large and is clipped to
// the end of the text.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// A frame item "NAME:V1,V2,...": its values in the item's order (the
// layout's), each read and checked against its field; fields the item does
// not give are sent as their fallback. A protocol with variants takes a
// last value, its length in bits.
bool readFrame(const Protocol& named, const std::string& item, const std::string& rest, const Protocol*& protocol,
               std::uint64_t& bits, std::string& error) {
  const Protocol* p = &named;
  std::vector<std::string> parts = splitList(rest);
  std::string want = itemText(named) + " (" + fieldRanges(named.layout) + ")";
  const std::vector<std::size_t> order = itemFields(named.layout);
  const std::size_t given = named.layout.whole != nullptr ? 1 : order.size();
  // A length is recognised by position alone, as the one value beyond a full list; when optional
  // values are left out, a last number is read as a field.
  if (named.maxBits > 0 && parts.size() == given + 1) {
    const std::string& text = parts.back();
    std::uint64_t length = 0;
    if (cli::wholeNumber(text, named.maxBits, length) != cli::WholeNumber::Ok || length < named.minBits) {
      error = "'" + item + "': BITS '" + text + "' is not " + std::to_string(named.minBits) + ".." +
              std::to_string(named.maxBits) + " (want " + want + ")";
      return false;
    }
    p = variant(named, static_cast<unsigned>(length));
    parts.pop_back();
    // The ranges wanted are those of the length given.
    want = itemText(named) + " (" + fieldRanges(p->layout) + ")";
  }
  const FrameLayout& layout = p->layout;
  protocol = p;
  if (layout.whole != nullptr) {
    if (parts.size() != 1) {
      error = "'" + item + "': want " + want;
      return false;
    }
    std::int64_t v = 0;
    if (!readValue(parts[0], *layout.whole, item, want, v, error)) return false;
    bits = rawBits(*layout.whole, v);
    return true;
  }
  // Values are matched by position, so only trailing optional fields can be left out: needed,
  // optional, needed requires 3 values, while needed, optional, optional requires 1.
  std::size_t required = 0;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (!layout.fields[order[k]].optional) required = k + 1;
  if (parts.size() < required || parts.size() > order.size()) {
    error = "'" + item + "': want " + want;
    return false;
  }
  std::vector<std::uint64_t> values(layout.count, 0);
  // Fields outside the item's order get their value only here; the values given overwrite the
  // others below. A fallback is in the field's units, so it goes through rawBits() as well.
  for (std::size_t i = 0; i < layout.count; ++i) values[i] = rawBits(layout.fields[i], layout.fields[i].fallback);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const FrameField& f = layout.fields[order[k]];
    std::int64_t v = 0;
    if (!readValue(parts[k], f, item, want, v, error)) return false;
    values[order[k]] = rawBits(f, v);
  }
  bits = packFields(layout, values);
  return true;
}

}  // namespace

bool readWholeNumber(const std::string& text, const std::string& what, std::uint64_t max, std::uint64_t& value,
                     std::string& error) {
  switch (cli::wholeNumber(text, max, value)) {
    case cli::WholeNumber::NotANumber:
      error = what + ": '" + text + "' is not a whole number";
      return false;
    case cli::WholeNumber::TooLarge:
      error = what + ": " + text + " is over " + std::to_string(max);
      return false;
    case cli::WholeNumber::Ok:
      break;
  }
  return true;
}

bool readNumberList(const std::string& text, const std::string& what, std::uint64_t max,
                    std::vector<std::uint64_t>& values, std::string& error) {
  // After a failure `values` holds the numbers read before the bad one.
  values.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::uint64_t v = 0;
    if (!readWholeNumber(text.substr(start, comma - start), what, max, v, error)) return false;
    values.push_back(v);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

ItemRead readItem(const std::string& item, unsigned repeat, bool repeatGiven, ItemStep& step, std::string& error) {
  const std::size_t colon = item.find(':');
  const std::string kind = item.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : item.substr(colon + 1);
  step = ItemStep{};
  if (const Protocol* named = findProtocol(kind)) {
    const Protocol* p = nullptr;
    std::uint64_t bits = 0;
    if (!readFrame(*named, item, rest, p, bits, error)) return ItemRead::Bad;
    // A protocol whose transmitters repeat a frame back to back sends its
    // own count of repeats as one packet; a given repeat sets the count.
    const unsigned times = repeatGiven ? repeat : p->repeats;
    step.kind = ItemStep::Frame;
    if (p->repeats > 1) {
      RepeatedFrame frame = repeatedFrame(*p, bits);
      step.spans = std::move(frame.first);
      if (times > 1) step.next = std::move(frame.next);
      step.burst = times;
      step.repeat = 1;
    } else {
      step.spans = nominalSpans(*p, bits);
      step.repeat = repeat;
    }
    return ItemRead::Ok;
  }
  if (kind == "raw") {
    std::vector<std::uint64_t> v;
    if (!readNumberList(rest, item, kMaxItemMicros, v, error)) return ItemRead::Bad;
    step.kind = ItemStep::Frame;
    for (std::uint64_t length : v) step.spans.push_back({pulse::kLow, static_cast<unsigned>(length)});
    step.repeat = repeat;
    return ItemRead::Ok;
  }
  if (kind == "high" || kind == "low") {
    step.kind = kind == "high" ? ItemStep::High : ItemStep::Low;
    return readWholeNumber(rest, item, kMaxHoldMicros, step.us, error) ? ItemRead::Ok : ItemRead::Bad;
  }
  error = "unknown item '" + item + "'";
  return ItemRead::Unknown;
}

}  // namespace protocols
