#include "bench/peer_speed.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "bench/bench_support.h"
#include "bench/jitter_vs_ideal.h"
#include "protocols/protocol_list.h"
#include "pulse/signal_format.h"
#include "recording/recording_file.h"

extern char** environ;

namespace bench {
namespace {

// ran stays false when the spawn or wait fails or the exit status is not accepted; the other
// fields then mean nothing.
struct Timed {
  bool ran = false;
  double seconds = 0;
  long rssKb = 0;
  std::string out;
};

// Runs `argv` in `dir` with `env` added, its standard output into `outFile`
// (read back) and its standard error to /dev/null: elapsed time and peak
// RSS, measured by time(1) as bench/memory_figures.sh measures (a child's
// peak RSS as wait4 gives it counts what its parent held before the exec).
Timed timeRun(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& dir,
              const std::string& outFile) {
  Timed t;
  // Both output paths should be absolute: the child opens them after changing folder, while this
  // process reads them from its own.
  const std::string figures = outFile + ".time";
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%e %M", "-o", figures});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order added, so the folder changes before anything is opened, and the
  // program finds relative arguments such as "hour.ook" there.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.push_back(*e);
  for (const std::string& e : env) {
    const std::string name = e.substr(0, e.find('=') + 1);
    // Old definitions are removed rather than shadowed, because with duplicate names it is up to
    // the program which one it sees. The '=' in name keeps longer names from matching.
    envText.erase(std::remove_if(envText.begin(), envText.end(),
                                 [&](const std::string& x) { return x.compare(0, name.size(), name) == 0; }),
                  envText.end());
    envText.push_back(e);
  }
  std::vector<char*> args, envs;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : envText) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  const double start = wallSeconds();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return t;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return t;
  // This wall-clock figure is a fallback, replaced when the figures file can be read.
  t.seconds = wallSeconds() - start;
  // A line such as "1.23 45678" fills both fields. The message line starts with a letter, so
  // sscanf converts nothing and leaves them as they were.
  if (std::FILE* f = std::fopen(figures.c_str(), "r")) {
    // "Command exited with non-zero status N" first, when it did.
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) std::sscanf(line, "%lf %ld", &t.seconds, &t.rssKb);
    std::fclose(f);
  }
  std::remove(figures.c_str());
  // time(1) passes on the exit status of the program it ran, so this judges that program and not
  // the wrapper.
  t.ran = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);  // codecatch: no code
  if (std::FILE* f = std::fopen(outFile.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) t.out.append(buf, n);
    std::fclose(f);
  }
  return t;
}

// Counts occurrences that do not overlap. The text sought must not be empty, or the search would
// never advance; the caller skips jobs with nothing to count.
long countOf(const std::string& text, const std::string& what) {
  long n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

PeerSpeed measurePeerSpeed(const std::string& folder, int runs) {
  PeerSpeed result;
  // The programs run in the scratch folder: a relative folder would name
  // nothing there.
  const std::string bin = programsFolder(folder + "/pulsecap");
  if (!haveProgram("rtl_433")) {
    result.why = "rtl_433 is not installed";
    return result;
  }
  if (access("/usr/bin/time", X_OK) != 0) {
    result.why = "/usr/bin/time is not installed";
    return result;
  }
  const protocols::Protocol* probe = nullptr;
  const protocols::Protocol* remote = nullptr;
  for (const protocols::Protocol& p : protocols::protocols()) {
    if (std::string(p.name) == "probe") probe = &p;
    if (std::string(p.name) == "remote") remote = &p;
  }
  // An hour: 492 probe and 492 remote frames, each after a second of noise
  // (2500 pulses), 2.6 s apart.
  std::vector<std::string> argv{bin + "/pulsegen", "--noise", "2500", "--jitter", "20", "--gap", "2600000", "--seed", "9"};
  std::mt19937 random(5);
  for (int k = 0; k < 492; ++k) {
    argv.push_back("probe:" + std::to_string(random() % 128) + "," + std::to_string(random() % 2) + "," +
                   std::to_string(random() % 16));
    argv.push_back("remote:" + std::to_string(random() % (1u << 26)));
  }
  result.frames = 984;
  const std::string dir = scratchDir();
  const std::string name = "hour.ook";
  const std::string file = scratchFile(name, runForOutput(argv));
  {
    recording::RecordingFile rec;
    if (!rec.open(file, "")) {
      result.why = rec.error();
      return result;
    }
    std::uint64_t micros = 0;
    recording::PulsePair p{};
    while (rec.next(p)) {
      ++result.pulses;
      micros += std::uint64_t{p.mark} + p.space;
    }
    result.hours = static_cast<double>(micros) / 3.6e9;
  }

  // php a no-op, so that thermowatch's figure is its own, not php's; the
  // script thermowatch checks it can read at start, this step's own (not
  // one another step may have left, or not, when mosquitto is missing).
  scratchFile("s.php", "<?php // stand-in: php here is a no-op\n");
  const std::string phpDir = dir + "/noop-php";
  mkdir(phpDir.c_str(), 0755);
  symlink(access("/bin/true", X_OK) == 0 ? "/bin/true" : "/usr/bin/true", (phpDir + "/php").c_str());

  // rtl_433's flex decoders tuned to the two protocols: rows of just their
  // data pulses, so that only frames are printed.
  auto tuned = [](const protocols::Protocol& p) {
    return peerDecoder(p) + ",bits=" + std::to_string(pulse::dataSpans(p.format));
  };
  struct Job {
    std::string what;
    std::vector<std::string> argv, env;
    std::string counted;  // what a frame's line holds
  };
  std::vector<Job> jobs = {
      {"rtl_433 -R 0 -A (pulse analyzer alone)", {"rtl_433", "-q", "-r", name, "-R", "0", "-A"}, {}, ""},
      {"rtl_433, two flex decoders (-F json)",
       {"rtl_433", "-q", "-r", name, "-R", "0", "-X", tuned(*remote), "-X", tuned(*probe), "-F", "json"},
       {},
       "\"model\""},
      {"pulsecap --analyze", {bin + "/pulsecap", "--analyze", name}, {}, ""},
  };
  for (const char* timing : {"edge", "poll"}) {
    const std::vector<std::string> env{std::string("GPIO_REPLAY=") + name, "GPIO_REPLAY_CLOCK=virtual",
                                       std::string("GPIO_TIMING=") + timing};
    jobs.push_back({std::string("pulsecap --decode, ") + timing + " timing", {bin + "/pulsecap", "0", "--decode"},
                    env, "\n"});
    std::vector<std::string> twEnv = env;
    twEnv.push_back("PATH=" + phpDir + ":" + std::getenv("PATH"));
    jobs.push_back({std::string("thermowatch, ") + timing + " timing (php a no-op)",
                    {bin + "/thermowatch", "s.php", "0"}, twEnv, "Donnees detectees"});
    jobs.push_back({std::string("codecatch --protocol ev1527, ") + timing + " (the whole hour)",
                    {bin + "/codecatch", "--protocol", "ev1527", "0"}, env, ""});
  }
  for (const Job& job : jobs) {
    PeerSpeedRow row;
    row.what = job.what;
    row.seconds = 1e9;
    for (int r = 0; r < runs; ++r) {
      const Timed t = timeRun(job.argv, job.env, dir, dir + "/out.txt");
      if (!t.ran) {
        result.why = job.what + " failed";
        return result;
      }
      row.seconds = std::min(row.seconds, t.seconds);
      row.rssKb = std::max(row.rssKb, t.rssKb);
      if (!job.counted.empty()) row.found = countOf(t.out, job.counted);
    }
    result.rows.push_back(row);
  }
  std::remove((dir + "/out.txt").c_str());
  std::remove(file.c_str());
  result.measured = true;
  return result;
}

}  // namespace bench
