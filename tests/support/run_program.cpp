/*
 * Starts a program in its own process group, captures its output and reaps it, then kills whatever
 * remains of the group. run() prepares the argument and environment arrays, forks, drains both
 * pipes up to a deadline and waits for the child under that same deadline. It then uses waitFor()
 * to poll groupHasLivingMembers(), which shares the /proc parser with isAlive(). The file helpers
 * are independent of this, except that makeTempDir() keeps a static list of directories to delete
 * at exit.
 */
#include "support/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

// `unset` filters only inherited entries, so a name listed in both `unset` and `env` still ends up
// set.
std::vector<std::string> buildEnvironment(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& kv : o.env) dropped = dropped || kv.first == name;
    for (const auto& u : o.unset) dropped = dropped || u == name;
    if (!dropped) env.push_back(entry);
  }
  // A later entry for a name replaces an earlier one.
  for (std::size_t i = 0; i < o.env.size(); ++i) {
    bool replaced = false;
    // With {A,1} and {A,2}, i = 0 finds a later A and is skipped, so only A=2 is added.
    for (std::size_t j = i + 1; j < o.env.size(); ++j) replaced = replaced || o.env[j].first == o.env[i].first;
    if (!replaced) env.push_back(o.env[i].first + "=" + o.env[i].second);
  }
  return env;
}

// The result points into the strings' own buffers and ends with the null that exec needs, so the
// vector must outlive it and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(&s[0]);
  p.push_back(nullptr);
  return p;
}

// Fields of /proc/PID/stat after the command name: state, ppid, pgrp.
// Read with plain read(2): a process may end while it is read (ESRCH).
bool readStat(const std::string& pid, char& state, long& pgrp) {
  const int fd = open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  const std::string text(buf, static_cast<std::size_t>(n));
  // The command name may itself hold spaces and parentheses: in "12 (a) b) S 1 12" only the last
  // ')' ends it.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  long ppid = 0;
  return static_cast<bool>(fields >> state >> ppid >> pgrp);
}

}  // namespace

bool isAlive(int pid) {
  char state = 0;
  long pgrp = 0;
  return readStat(std::to_string(pid), state, pgrp) && state != 'Z' && state != 'X';
}

// Zombies are not counted, so a dead member that nobody reaps does not make the group look alive.
bool groupHasLivingMembers(int pgid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char state = 0;
    long pgrp = 0;
    if (readStat(e->d_name, state, pgrp) && pgrp == pgid && state != 'Z' && state != 'X')
      found = true;
  }
  closedir(proc);
  return found;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options,
              const std::function<void(int pid)>& during) {
  std::vector<std::string> args = options.wrapper;
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> env = buildEnvironment(options);
  std::vector<char*> argp = pointers(args), envp = pointers(env);

  int outPipe[2], errPipe[2];
  // Close-on-exec drops the original descriptors, while the dup2 copies on 1 and 2 survive.
  // Otherwise a program with redirected output would still hold the capture pipe open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  const pid_t child = fork();
  if (child == -1) throw std::runtime_error("fork failed");
  if (child == 0) {
    setpgid(0, 0);
    if (options.stdoutTo == "closed") {
      close(1);
    } else if (options.stdoutTo == "dead pipe") {
      int dead[2];
      if (pipe(dead) == 0) {
        close(dead[0]);
        dup2(dead[1], 1);
        close(dead[1]);
      }
    } else if (!options.stdoutTo.empty()) {
      // Opening a FIFO blocks here until it has a reader. This is the child, so `during` can be
      // that reader in the parent.
      const int fd = open(options.stdoutTo.c_str(), O_WRONLY);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // The lookup uses the PATH of this process, not the one in envp.
    execvpe(argp[0], argp.data(), envp.data());
    dprintf(2, "cannot run '%s': %s\n", argp[0], std::strerror(errno));
    // Unlike exit(), this skips static destructors: the forked copy of makeTempDir()'s list would
    // delete directories the parent still uses.
    _exit(127);
  }
  // While the parent held a write end, its reads could never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  setpgid(child, child);  // as the child does: whichever runs first
  const auto started = std::chrono::steady_clock::now();
  std::thread helper;
  if (during) helper = std::thread(during, static_cast<int>(child));

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(options.timeoutSeconds * 1000));
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // End of file needs every holder of a write end to close it, so a background process that
  // inherited one keeps this loop going after the child exits.
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.timedOut = true;
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll() ignores a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);

  // A program that closed its outputs (or gave them to a file) is waited
  // for within the time limit too.
  int status = 0;
  for (;;) {
    // A blocking wait could not notice the deadline. After a timeout the loop goes on until the
    // killed child is reaped.
    const pid_t w = waitpid(child, &status, WNOHANG);
    if (w == child || (w == -1 && errno != EINTR)) break;
    if (!result.timedOut && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Taken before the group check, so its wait of up to a second is not counted.
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Anything the program left behind in its group: noted, then ended.
  // A member that a signal to the group has already hit may take a moment
  // to die on a busy machine: it counts as left behind after a second.
  result.leftProcesses = !waitFor([&] { return !groupHasLivingMembers(child); }, 1.0);
  kill(-child, SIGKILL);
  // run() returns only once `during` has returned, even after a timeout.
  if (helper.joinable()) helper.join();
  // A child killed at the time limit by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The condition is tested before the deadline, so it is evaluated at least once even with zero
// seconds.
bool waitFor(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string makeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/radio433-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  struct Cleanup {
    std::vector<std::string> dirs;
    ~Cleanup() {
      for (const auto& d : dirs) {
        const std::string cmd = "rm -rf '" + d + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
      }
    }
  };
  // Destroyed at normal process exit, which is when the directories go; a fatal signal leaves them
  // behind.
  static Cleanup cleanup;
  cleanup.dirs.push_back(pattern);
  return pattern;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file reads as an empty string, so a log that was never written yields no lines.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// "a\n\nb\n" gives "a", "" and "b": blank lines are kept, and a final newline adds none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace testing_support
