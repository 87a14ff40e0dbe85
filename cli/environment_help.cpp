#include "cli/environment_help.h"

namespace cli {
namespace {

constexpr std::size_t kMeaningColumn = 27;
constexpr std::size_t kWidth = 79;

// `text` wrapped at blanks into lines of at most `width` characters (a
// word longer than that stands alone on its line).
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> out;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

EnvironmentTable joined(std::initializer_list<EnvironmentTable> tables) {
  EnvironmentTable all;
  for (const EnvironmentTable& t : tables) all.insert(all.end(), t.begin(), t.end());
  return all;
}

std::string environmentHelp(const EnvironmentTable& table) {
  std::string out = "Environment:\n";
  const std::string indent(kMeaningColumn, ' ');
  for (const EnvironmentVariable& v : table) {
    std::string tag = std::string("  ") + v.name;
    if (*v.value != '\0') tag += std::string("=") + v.value;
    const std::vector<std::string> lines = wrapped(v.meaning, kWidth - kMeaningColumn);
    std::size_t i = 0;
    if (tag.size() + 2 <= kMeaningColumn && !lines.empty()) {
      out += tag + std::string(kMeaningColumn - tag.size(), ' ') + lines[i++] + "\n";
    } else {
      out += tag + "\n";
    }
    for (; i < lines.size(); ++i) out += indent + lines[i] + "\n";
  }
  return out;
}

}  // namespace cli
