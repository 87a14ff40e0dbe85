// The benchmarks' helpers: what they start, and what that leaves of the
// benchmark's own output.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "support/run_program.h"

namespace {

using namespace testing_support;

TEST(BenchSupport, AProgramStartedWhileTheOutputIsAFileWritesNoneOfTheBenchmarksOutputAgain) {
  // A process whose standard output is a file, fully buffered as stdio
  // buffers a file: it prints, starts a program with an output of its own,
  // waits for it, prints again, and flushes. The file holds each line
  // once; the program's output holds its own alone. (_exit: the test's own
  // exit handlers, which remove its scratch folders, are not the child's.)
  const std::string dir = makeTempDir();
  const std::string benchOut = dir + "/bench.txt", programOut = dir + "/program.txt";
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(benchOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(3);
    close(fd);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    std::printf("before the program\n");
    const pid_t program = bench::startProgram({"sh", "-c", "echo \"program $MARK\""}, programOut, {"MARK=ran"});
    if (program < 0) _exit(4);
    const int status = bench::waitProgram(program);
    std::printf("after the program: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    _exit(std::fflush(stdout) == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(benchOut), "before the program\nafter the program: 0\n");
  EXPECT_EQ(readFile(programOut), "program ran\n");
}

TEST(BenchSupport, AProgramThatCannotBeFoundIsNotStarted) {
  const std::string dir = makeTempDir();
  // posix_spawn may say so at once, or (as under qemu-user, and as POSIX
  // allows) start a child that ends with status 127 without running.
  const pid_t pid = bench::startProgram({"radio433-no-such-program"}, dir + "/out.txt");
  if (pid != -1) {
    const int status = bench::waitProgram(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
  }
}

// The folder of the programs as the benchmarks are handed it, from the
// folder they are started in: a relative path, a bare name found through
// PATH, a path with "..". Each gives the absolute folder, which still
// holds the program once the benchmark works in a scratch folder.
TEST(BenchSupport, TheProgramsFolderIsAbsoluteWhateverTheNameItIsGivenBy) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(makeTempDir().c_str(), real), nullptr);
  const std::string dir = real;
  ASSERT_EQ(mkdir((dir + "/build").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
  writeFile(dir + "/build/pulsegen", "#!/bin/sh\n");
  ASSERT_EQ(chmod((dir + "/build/pulsegen").c_str(), 0755), 0);
  char was[PATH_MAX];
  ASSERT_NE(getcwd(was, sizeof was), nullptr);
  const char* pathWas = std::getenv("PATH");
  const std::string savedPath = pathWas ? pathWas : "";
  ASSERT_EQ(chdir(dir.c_str()), 0);
  struct Case {
    std::string named;
    const char* path;  // PATH while it is resolved
  };
  const Case cases[] = {
      {"build/pulsegen", "/usr/bin:/bin"},
      {"./build/pulsegen", "/usr/bin:/bin"},
      {"elsewhere/../build/pulsegen", "/usr/bin:/bin"},
      {"pulsegen", "/nonexistent:build:/usr/bin"},  // a relative PATH entry
      {dir + "/build/pulsegen", "/usr/bin:/bin"},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path, 1);
    const std::string folder = bench::programsFolder(c.named);
    EXPECT_EQ(folder, dir + "/build") << c.named;
    // From the scratch folder, the folder still holds the program.
    EXPECT_EQ(chdir((dir + "/elsewhere").c_str()), 0);
    EXPECT_EQ(access((folder + "/pulsegen").c_str(), X_OK), 0) << c.named;
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_EQ(chdir(was), 0);
}

}  // namespace
