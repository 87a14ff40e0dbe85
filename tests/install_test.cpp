// `cmake --install` into a staging folder: what lands where, and a unit
// that systemd accepts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "support/programs.h"

namespace {

using namespace testing_support;

const std::string kPrefix = INSTALL_PREFIX;
const std::string kSysconf = INSTALL_SYSCONFDIR;

class Install : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stage = new std::string(makeTempDir());
    RunOptions o;
    o.env = {{"DESTDIR", *stage}};
    const RunResult r = run({"cmake", "--install", BUILD_DIR}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static std::string* stage;
};
std::string* Install::stage = nullptr;

bool isExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

TEST_F(Install, PutsEachFileInItsUsualPlace) {
  for (const char* program : {"thermowatch", "codecatch", "pulsegen"})
    EXPECT_TRUE(isExecutable(*stage + kPrefix + "/bin/" + program)) << program;
  EXPECT_TRUE(fileExists(*stage + kPrefix + "/share/thermowatch/engine_state.php"));
  EXPECT_TRUE(fileExists(*stage + kPrefix + "/lib/systemd/system/thermowatch.service"));
  EXPECT_TRUE(fileExists(*stage + kSysconf + "/default/thermowatch"));
}

TEST_F(Install, TheUnitRunsTheInstalledProgramWithTheInstalledSettings) {
  const std::string unit = readFile(*stage + kPrefix + "/lib/systemd/system/thermowatch.service");
  EXPECT_NE(unit.find("\nEnvironmentFile=" + kSysconf + "/default/thermowatch\n"),
            std::string::npos);
  EXPECT_NE(unit.find("\nExecStart=" + kPrefix +
                      "/bin/thermowatch ${THERMOWATCH_SCRIPT} ${THERMOWATCH_PIN}\n"),
            std::string::npos);
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);

  const std::string settings = readFile(*stage + kSysconf + "/default/thermowatch");
  EXPECT_NE(settings.find("\nTHERMOWATCH_SCRIPT=" + kPrefix + "/share/thermowatch/engine_state.php\n"),
            std::string::npos);
  EXPECT_NE(settings.find("\nTHERMOWATCH_PIN=0\n"), std::string::npos);
}

TEST_F(Install, SystemdAcceptsTheUnit) {
  if (run({"sh", "-c", "command -v systemd-analyze"}).status != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  // Point the unit at the staged files, then let systemd check it: keys,
  // values, and that the program it starts exists and can run.
  std::string unit = readFile(*stage + kPrefix + "/lib/systemd/system/thermowatch.service");
  for (const std::string& path : {kPrefix + "/bin/thermowatch", kSysconf + "/default/thermowatch"})
    unit.replace(unit.find(path), path.size(), *stage + path);
  const std::string copy = *stage + "/thermowatch.service";
  writeFile(copy, unit);
  const RunResult r = run({"systemd-analyze", "verify", copy});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
