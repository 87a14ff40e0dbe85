// Runs a program for a black-box test: arguments, extra environment,
// captured standard output and error, exit status, and a time limit.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;       // exit status, or 128 + signal
  bool timedOut = false; // killed at the time limit
  bool leftProcesses = false;  // its process group still had members a second after its exit
  double seconds = 0;          // from start to exit
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set or replace; the last one of a name wins
  std::vector<std::string> unset;                        // removed
  std::vector<std::string> wrapper;  // runs before argv, e.g. {"setpriv", ...}
  double timeoutSeconds = 60;
  // Standard output: captured when empty; "closed" runs the program with it
  // closed; "dead pipe" makes it a pipe whose reader has gone; anything else
  // is a path it is opened on for writing (/dev/full).
  std::string stdoutTo;
};

// Runs `argv` in a process group of its own. `during`, when given, runs on
// another thread while the program runs, with its process id (which is also
// its process group id).
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {},
              const std::function<void(int pid)>& during = nullptr);

// Whether a process is running (a zombie is not: where nothing reaps
// orphans, a dead one can stay a zombie for ever).
bool isAlive(int pid);
bool groupHasLivingMembers(int pgid);

// Waits up to `seconds` for `condition` to hold, polling.
bool waitFor(const std::function<bool()>& condition, double seconds);

// A fresh directory under the system's temporary folder, removed at exit.
std::string makeTempDir();
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Splits text into lines (without their end-of-line characters).
std::vector<std::string> lines(const std::string& text);

}  // namespace testing_support
