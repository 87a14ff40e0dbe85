#include "cli/number_argument.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace cli {

bool decimalInRange(const std::string& text, double min, double max, double& value) {
  // strtod skips leading blanks: a number given is the argument whole.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && value >= min && value <= max;
}

WholeNumber wholeNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // strtoull itself would accept "-1" and wrap it to a huge value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return WholeNumber::NotANumber;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v > max) return WholeNumber::TooLarge;
  value = v;
  return WholeNumber::Ok;
}

}  // namespace cli
