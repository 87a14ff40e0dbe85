#include "cli/help_text.h"

#include <cstdio>
#include <vector>

#include "cli/standard_output.h"

namespace cli {

bool writeHelp(const char* program, const std::string& text) {
  // A byte more than the text, so that the text never fills the buffer and
  // is written only by the close's flush. Standard output is closed before
  // the buffer goes.
  std::vector<char> whole(text.size() + 1);
  std::setvbuf(stdout, whole.data(), _IOFBF, whole.size());
  std::fputs(text.c_str(), stdout);
  return closeStandardOutput(program);
}

}  // namespace cli
