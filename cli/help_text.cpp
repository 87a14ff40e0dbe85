#include "cli/help_text.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include "cli/standard_output.h"

namespace cli {

bool writeHelp(const char* program, const std::string& text) {
  // A byte more than the text, so that the text never fills the buffer and
  // is written only by the close's flush. Standard output is closed before
  // the buffer goes.
  // A reader that has gone makes the write fail with EPIPE, told as any
  // other failure, rather than end the program by SIGPIPE: the program
  // ends right after the help.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<char> whole(text.size() + 1);
  std::setvbuf(stdout, whole.data(), _IOFBF, whole.size());
  std::fputs(text.c_str(), stdout);
  return closeStandardOutput(program);
}

}  // namespace cli
