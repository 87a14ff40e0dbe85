/*
 * Runs other programs for the benchmarks, holds their input files, and turns recordings and
 * timings into plain numbers. One way of running blocks: runForOutput drains a pipe and reaps the
 * child itself. The other is split in two, so whoever calls startProgram passes the pid to
 * waitProgram later. Scratch files share one folder, made on first use and kept in a static.
 * Failures of the pipe, the folder, a recording or a blocking run end the process with status 1,
 * while startProgram hands back -1.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "recording/recording_file.h"

extern char** environ;

namespace bench {

std::string runForOutput(const std::vector<std::string>& argv, bool quiet) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "bench: cannot run %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child now holds its own copy of the write end. Were this one left open, read would not
  // report end of file and the loop below would hang.
  close(pipeFds[1]);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Reaped only after the pipe is drained: a child with more output than the pipe holds blocks in
  // write and could not exit first.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: %s failed\n", args[0]);
    std::exit(1);
  }
  return out;
}

pid_t startProgram(const std::vector<std::string>& argv, const std::string& out,
                   const std::vector<std::string>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    // Keeps the "=", so that a whole name is compared: "PATH=/bin" gives "PATH=", which an item
    // "PATH=/x" replaces and "PATHS=/x" does not.
    const std::string name = var.substr(0, var.find('=') + 1);
    bool replaced = false;
    for (const std::string& mine : env) replaced = replaced || mine.compare(0, name.size(), name) == 0;
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The pointers go into the strings of vars, so they are taken once it is complete; a later
  // push_back could move the strings.
  for (const std::string& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitProgram(pid_t pid) {
  int status = 0;
  // waitpid takes 0 or -1 as "some child", so a failed start must not reach it; the status is then
  // 0.
  if (pid > 0) waitpid(pid, &status, 0);
  return status;
}

std::string scratchDir() {
  static std::string dir = [] {
    std::string pattern = "/tmp/radio433-bench-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern becomes the folder's real name.
    if (mkdtemp(&pattern[0]) == nullptr) std::exit(1);
    return pattern;
  }();
  return dir;
}

std::string scratchFile(const std::string& name, const std::string& text) {
  const std::string path = scratchDir() + "/" + name;
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // another program gets the path.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

Recording loadRecording(const std::string& path) {
  Recording r;
  std::string error;
  std::vector<std::size_t> packetStarts;
  if (!recording::readPulseFile(path, r.pulses, error, "", &packetStarts)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    std::exit(1);
  }
  // Each packet's start in time, and its LOW lengths.
  std::uint64_t t = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < r.pulses.size(); ++i) {
    // A loop, not a single test, so packets that start at the same pulse each get an entry and
    // both vectors stay in step. Pulses (500, 1000) and (500, 2000) with packets at 0 and 1 give
    // starts 0 and 1500, lows {1000} and {2000}.
    while (next < packetStarts.size() && packetStarts[next] == i) {
      r.frameStarts.push_back(t);
      r.frameLows.emplace_back();
      ++next;
    }
    if (!r.frameLows.empty()) r.frameLows.back().push_back(r.pulses[i].space);
    t += std::uint64_t{r.pulses[i].mark} + r.pulses[i].space;
  }
  return r;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, rounded: of 100 values, p = 0.5 gives 49.5 + 0.5, index 50, and p = 1 gives
  // index 99, the largest.
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

std::string programsFolder(const std::string& program) {
  std::string folder;
  const std::size_t slash = program.rfind('/');
  if (slash != std::string::npos) {
    folder = slash == 0 ? "/" : program.substr(0, slash);
  } else {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    // An empty item in PATH means the current directory, hence the ".".
    while (folder.empty() && std::getline(dirs, dir, ':'))
      if (access(((dir.empty() ? "." : dir) + "/" + program).c_str(), X_OK) == 0) folder = dir.empty() ? "." : dir;
    if (folder.empty()) folder = ".";
  }
  char resolved[PATH_MAX];
  // realpath fails on a folder that does not exist; the lines below then build the absolute path
  // from the text alone.
  if (realpath(folder.c_str(), resolved) != nullptr) return resolved;
  if (folder[0] == '/') return folder;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return folder;
  return std::string(cwd) + "/" + folder;
}

}  // namespace bench
