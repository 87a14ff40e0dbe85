// Numbers given on the command line, read whole and checked against their
// range, so that "10x", "" or "1e999" are refused instead of read in part.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// A decimal number as strtod reads it, taking the whole of `text`, from
// `min` to `max`. False when it is not one (`value` then holds what strtod
// read, if anything). Leading blanks, which strtod would skip, are refused.
bool decimalInRange(const std::string& text, double min, double max, double& value);

enum class WholeNumber { Ok, NotANumber, TooLarge };

// A whole number: decimal digits only (no sign, no space), at most `max`.
WholeNumber wholeNumber(const std::string& text, std::uint64_t max, std::uint64_t& value);

}  // namespace cli
