// `cmake --install` into staging folders: what lands where, paths written
// into the installed files that follow the prefix given at install time,
// and a unit that systemd accepts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

bool isExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

struct Layout {
  std::string name;
  std::string prefix;    // --prefix, or "" for the one configured
  bool staged;           // installed under DESTDIR
  std::string bin, data, settings, unit;  // where each should land, without DESTDIR
};

std::vector<Layout> layouts(const std::string& scratch) {
  const std::string configured = INSTALL_PREFIX;
  return {
      {"the configured prefix", "", true, configured + "/bin", configured + "/share/thermowatch",
       std::string(INSTALL_SYSCONFDIR) + "/default/thermowatch",
       configured + "/lib/systemd/system/thermowatch.service"},
      {"--prefix /usr", "/usr", true, "/usr/bin", "/usr/share/thermowatch",
       "/etc/default/thermowatch", "/usr/lib/systemd/system/thermowatch.service"},
      {"--prefix /opt/radio433", "/opt/radio433", true, "/opt/radio433/bin",
       "/opt/radio433/share/thermowatch", "/etc/opt/radio433/default/thermowatch",
       "/opt/radio433/lib/systemd/system/thermowatch.service"},
      // A blank and a unit specifier's '%' in the prefix.
      {"--prefix with a blank and a %", "/opt/my radio%433", true, "/opt/my radio%433/bin",
       "/opt/my radio%433/share/thermowatch", "/etc/opt/my radio%433/default/thermowatch",
       "/opt/my radio%433/lib/systemd/system/thermowatch.service"},
      {"--prefix into a folder, no DESTDIR", scratch + "/p", false, scratch + "/p/bin",
       scratch + "/p/share/thermowatch", scratch + "/p/etc/default/thermowatch",
       scratch + "/p/lib/systemd/system/thermowatch.service"},
  };
}

// A path as the unit holds it: '%' doubled; the program's path quoted when
// it holds a blank.
std::string inUnit(std::string path) {
  for (std::size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 2)) path.insert(at, "%");
  return path;
}
std::string programInUnit(const std::string& path) {
  const std::string p = inUnit(path);
  return p.find(' ') == std::string::npos ? p : "\"" + p + "\"";
}
std::string inSettings(const std::string& value) {
  return value.find(' ') == std::string::npos ? value : "\"" + value + "\"";
}

std::string install(const Layout& l, const std::string& stage) {
  std::vector<std::string> argv{"cmake", "--install", BUILD_DIR};
  if (!l.prefix.empty()) argv.insert(argv.end(), {"--prefix", l.prefix});
  RunOptions o;
  if (l.staged) o.env = {{"DESTDIR", stage}};
  const RunResult r = run(argv, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return l.staged ? stage : "";
}

TEST(Install, EveryFileAndEveryPathWrittenIntoOneFollowsTheInstallPrefix) {
  const std::string scratch = makeTempDir();
  for (const Layout& l : layouts(scratch)) {
    SCOPED_TRACE(l.name);
    const std::string stage = makeTempDir();
    const std::string root = install(l, stage);
    for (const char* program : {"thermowatch", "codecatch", "pulsegen", "pulsesend", "pulsecap"})
      EXPECT_TRUE(isExecutable(root + l.bin + "/" + program)) << program;
    EXPECT_TRUE(fileExists(root + l.data + "/engine_state.php"));
    // Manual pages, made from --help where help2man was there to make them.
    if (fileExists(std::string(BUILD_DIR) + "/man/codecatch.1.gz")) {
      const std::string man = l.data.substr(0, l.data.size() - 12) + "/man/man1/";
      for (const char* program : {"thermowatch", "codecatch", "pulsegen", "pulsesend", "pulsecap"})
        EXPECT_TRUE(fileExists(root + man + program + ".1.gz")) << program;
      const RunResult page = run({"sh", "-c", "gzip -dc '" + root + man + "codecatch.1.gz'"});
      EXPECT_NE(page.out.find("a code was received but could not be written to standard output"),
                std::string::npos);
    }
    // The service's user and group, and the udev rule for the gpio group.
    const std::string lib = l.bin.substr(0, l.bin.size() - 4) + "/lib";
    EXPECT_NE(readFile(root + lib + "/sysusers.d/thermowatch.conf").find("\nm thermowatch gpio\n"),
              std::string::npos);
    EXPECT_NE(readFile(root + lib + "/udev/rules.d/60-radio433-gpio.rules")
                  .find("KERNEL==\"gpiochip*\", GROUP=\"gpio\", MODE=\"0660\""),
              std::string::npos);

    const std::string unit = readFile(root + l.unit);
    EXPECT_NE(unit.find("\nEnvironmentFile=" + inUnit(l.settings) + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecStart=" + programInUnit(l.bin + "/thermowatch") +
                        " ${THERMOWATCH_SCRIPT} ${THERMOWATCH_PIN}\n"),
              std::string::npos)
        << unit;
    // Restarted after any end it did not ask for, also one by a signal
    // systemd counts as clean (SIGTERM sent by someone else).
    EXPECT_NE(unit.find("\nRestart=always\n"), std::string::npos);

    const std::string settings = readFile(root + l.settings);
    EXPECT_NE(settings.find("\nTHERMOWATCH_SCRIPT=" + inSettings(l.data + "/engine_state.php") + "\n"),
              std::string::npos)
        << settings;
    EXPECT_NE(settings.find("\nTHERMOWATCH_PIN=0\n"), std::string::npos);
    // They may hold a password: no one but the owner and the group reads them.
    struct stat st {};
    ASSERT_EQ(stat((root + l.settings).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST(Install, SystemdAcceptsTheUnit) {
  if (run({"sh", "-c", "command -v systemd-analyze"}).status != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string scratch = makeTempDir();
  for (const Layout& l : layouts(scratch)) {
    SCOPED_TRACE(l.name);
    const std::string stage = makeTempDir();
    const std::string root = install(l, stage);
    // Point a staged unit at the staged files, then let systemd check it:
    // keys, values, and that the program it starts exists and can run.
    std::string unit = readFile(root + l.unit);
    if (!root.empty())
      for (const std::string& path : {inUnit(l.bin + "/thermowatch"), inUnit(l.settings)})
        unit.replace(unit.find(path), path.size(), inUnit(root) + path);
    const std::string copy = stage + "/thermowatch.service";
    writeFile(copy, unit);
    const RunResult r = run({"systemd-analyze", "verify", copy});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Its sandbox: systemd's own rating of what the service may reach,
    // from 0 (nothing) to 10; 9.6 as root without a sandbox.
    const RunResult security = run({"systemd-analyze", "security", "--offline=yes", copy});
    const std::string marker = "Overall exposure level for thermowatch.service: ";
    const std::size_t at = security.out.find(marker);
    ASSERT_NE(at, std::string::npos) << security.out << security.err;
    const double exposure = std::stod(security.out.substr(at + marker.size()));
    EXPECT_LE(exposure, 2.0) << security.out;
  }
}

TEST(Install, AnEditedSettingsFileIsKeptAndTheStockOneGoesBesideIt) {
  const std::string stage = makeTempDir();
  const std::string settings = stage + "/etc/default/thermowatch";
  RunOptions o;
  o.env = {{"DESTDIR", stage}};
  ASSERT_EQ(run({"cmake", "--install", BUILD_DIR, "--prefix", "/usr"}, o).status, 0);
  const std::string stock = readFile(settings);
  ASSERT_NE(stock.find("\nTHERMOWATCH_PIN=0\n"), std::string::npos);

  // Installed again over itself, unedited: the same file, nothing beside it.
  RunResult again = run({"cmake", "--install", BUILD_DIR, "--prefix", "/usr"}, o);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(readFile(settings), stock);
  EXPECT_FALSE(fileExists(settings + ".dist"));

  // Edited, then installed over: the edit stays, the stock file is beside it,
  // and the install says so.
  const std::string edited = stock + "THERMOWATCH_PIN=7\n";
  writeFile(settings, edited);
  again = run({"cmake", "--install", BUILD_DIR, "--prefix", "/usr"}, o);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(settings), edited);
  EXPECT_EQ(readFile(settings + ".dist"), stock);
  EXPECT_NE(again.out.find("Kept: " + settings + " (edited); the stock settings are installed beside it as " +
                           settings + ".dist"),
            std::string::npos)
      << again.out;
  struct stat st {};
  ASSERT_EQ(stat((settings + ".dist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Install, ARelativePrefixIsRefusedWithTheReason) {
  const RunResult r = run({"cmake", "--install", BUILD_DIR, "--prefix", "relative/dir"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("the install prefix 'relative/dir' is relative: give an absolute one"),
            std::string::npos)
      << r.out << r.err;
}

}  // namespace
