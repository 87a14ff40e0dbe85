// Small helpers shared by the benchmarks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recording/pulse_pair.h"

namespace bench {

// Runs a program (no shell) and returns its standard output; exits the
// benchmark with a message if it cannot run or fails. `quiet` sends its
// standard error to /dev/null.
std::string runForOutput(const std::vector<std::string>& argv, bool quiet = false);

// Starts `argv` (found through PATH, no shell) with standard output to the
// file `out` and standard error to /dev/null, in this environment with the
// "NAME=VALUE" items of `env` set over it; returns its process id, or -1.
// It is spawned, not forked: a forked child that reopens standard output
// first writes what the benchmark had not flushed yet, a second time when
// the benchmark's output is a file.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& out,
                   const std::vector<std::string>& env = {});
// Waits for a program startProgram started; its wait status.
int waitProgram(pid_t pid);

// Writes `text` to a file in a scratch folder of this run; returns its path.
std::string scratchFile(const std::string& name, const std::string& text);
// That folder.
std::string scratchDir();

// A recording as frames: the pulses of the file, and where each packet
// (";ook" ... ";end", one frame with pulsegen) starts, in us.
struct Recording {
  std::vector<recording::PulsePair> pulses;
  std::vector<std::uint64_t> frameStarts;
  std::vector<std::vector<unsigned>> frameLows;  // each packet's LOW lengths
};
Recording loadRecording(const std::string& path);

double percentile(std::vector<double> values, double p);
double cpuSeconds();
double wallSeconds();
bool haveProgram(const std::string& name);

// The folder that holds `program` (a path, or a name found through PATH),
// as an absolute path: the benchmarks run the programs from scratch
// folders, where a relative one ("build") names nothing. A program that
// cannot be found gives its folder as named, made absolute against the
// current directory.
std::string programsFolder(const std::string& program);

}  // namespace bench
