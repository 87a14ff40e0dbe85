// The Debian package, as cpack builds it from this build: the files the
// service needs besides the programs, and maintainer scripts that create
// its user and group and remove them on purge.
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (run({"sh", "-c", "command -v dpkg-deb && command -v cpack"}).status != 0) return;
    dir = new std::string(makeTempDir());
    RunOptions o;
    o.timeoutSeconds = 300;
    const RunResult r =
        run({"cpack", "-G", "DEB", "-B", *dir, "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult find = run({"sh", "-c", "ls " + *dir + "/*.deb"});
    deb = new std::string(lines(find.out).at(0));
    ASSERT_EQ(run({"dpkg-deb", "-e", *deb, *dir + "/control"}).status, 0);
  }
  void SetUp() override {
    if (deb == nullptr) GTEST_SKIP() << "no dpkg-deb or cpack here";
  }
  static std::string* dir;
  static std::string* deb;

  // Runs a maintainer script with stand-ins for the commands it calls,
  // which log their arguments: `present` lists the ones that exist, and
  // getent answers "missing" for every user and group.
  std::string runScript(const std::string& script, const std::string& argument,
                        const std::vector<std::string>& present) {
    const std::string bin = makeTempDir(), log = bin + "/calls.log";
    for (const std::string& command : present) {
      writeFile(bin + "/" + command, "#!/bin/sh\necho \"" + command + " $*\" >> " + log + "\n" +
                                         (command == "getent" ? "exit 2\n" : "exit 0\n"));
      run({"chmod", "755", bin + "/" + command});
    }
    // The shell and what it needs to run at all, from the system.
    for (const char* tool : {"sh", "rm"}) run({"sh", "-c", std::string("ln -s \"$(command -v ") + tool + ")\" " + bin + "/" + tool});
    RunOptions o;
    o.env = {{"PATH", bin}};
    const RunResult r = run({bin + "/sh", *dir + "/control/" + script, argument}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(log);
  }
};
std::string* Package::dir = nullptr;
std::string* Package::deb = nullptr;

TEST_F(Package, ShipsTheServicesUserGroupAndUdevRule) {
  const std::string files = run({"dpkg-deb", "-c", *deb}).out;
  for (const char* path : {"./usr/bin/thermowatch", "./usr/bin/pulsecap", "./usr/lib/systemd/system/thermowatch.service",
                           "./usr/lib/sysusers.d/thermowatch.conf", "./usr/lib/udev/rules.d/60-radio433-gpio.rules",
                           "./etc/default/thermowatch"})
    EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path;
  // The settings, which may hold a password, are shipped unreadable to
  // others: no moment after unpacking where they are world-readable.
  for (const std::string& line : lines(files)) {
    if (line.size() > 26 && line.compare(line.size() - 26, 26, " ./etc/default/thermowatch") == 0) {
      EXPECT_EQ(line.substr(0, 10), "-rw-r-----") << line;
    }
  }
  EXPECT_NE(run({"dpkg-deb", "-f", *deb, "Depends"}).out.find("adduser"), std::string::npos);

  // The sysusers file makes the user, in the gpio group, created if missing.
  if (run({"sh", "-c", "command -v systemd-sysusers"}).status != 0) GTEST_SKIP() << "no systemd-sysusers";
  const std::string root = makeTempDir(), conf = root + "/thermowatch.conf";
  run({"mkdir", root + "/etc"});
  ASSERT_EQ(run({"sh", "-c", "dpkg-deb --fsys-tarfile " + *deb + " | tar -xO ./usr/lib/sysusers.d/thermowatch.conf > " + conf}).status, 0);
  const RunResult made = run({"systemd-sysusers", "--root=" + root, conf});
  EXPECT_EQ(made.status, 0) << made.err;
  const std::string passwd = readFile(root + "/etc/passwd"), group = readFile(root + "/etc/group");
  EXPECT_NE(passwd.find("thermowatch:x:"), std::string::npos) << passwd;
  EXPECT_NE(passwd.find(":/var/lib/thermowatch:/usr/sbin/nologin\n"), std::string::npos) << passwd;
  bool inGpio = false;
  for (const std::string& line : lines(group)) inGpio = inGpio || (line.rfind("gpio:x:", 0) == 0 &&
                                                                     line.substr(line.rfind(':') + 1) == "thermowatch");
  EXPECT_TRUE(inGpio) << group;
}

TEST_F(Package, LintianFindsNoErrorAndNoWarning) {
  if (run({"sh", "-c", "command -v lintian"}).status != 0) GTEST_SKIP() << "no lintian";
  RunOptions o;
  o.timeoutSeconds = 300;
  const RunResult r = run({"lintian", "--tag-display-limit", "0", *deb}, o);
  for (const std::string& line : lines(r.out)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// dpkg installs into a scratch root and runs the maintainer scripts there
// (outside a chroot, with DPKG_ROOT set), with no systemd running for it:
// as in a container or a chroot.
TEST_F(Package, InstallsIntoAScratchRootAndPurgesCleanlyWithoutSystemd) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root wants root";
  if (run({"sh", "-c", "command -v dpkg && command -v systemd-sysusers"}).status != 0)
    GTEST_SKIP() << "no dpkg or systemd-sysusers";
  const std::string root = makeTempDir();
  for (const char* d : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/etc"}) run({"mkdir", "-p", root + d});
  writeFile(root + "/var/lib/dpkg/status", "");
  const std::vector<std::string> dpkg{"dpkg", "--root=" + root, "--force-script-chrootless",
                                      "--force-depends", "--log=/dev/null"};
  std::vector<std::string> install = dpkg;
  install.insert(install.end(), {"-i", *deb});
  const RunResult in = run(install);
  EXPECT_EQ(in.status, 0) << in.out << in.err;
  EXPECT_NE(in.out.find("thermowatch is installed, not enabled"), std::string::npos) << in.out;
  EXPECT_TRUE(fileExists(root + "/usr/bin/thermowatch"));
  EXPECT_TRUE(fileExists(root + "/etc/default/thermowatch"));
  EXPECT_NE(readFile(root + "/etc/passwd").find("thermowatch:x:"), std::string::npos);
  // The settings may hold a password: 0640, root's and the service group's.
  struct stat settings {};
  ASSERT_EQ(stat((root + "/etc/default/thermowatch").c_str(), &settings), 0);
  EXPECT_EQ(settings.st_mode & 07777, 0640u);
  EXPECT_EQ(settings.st_uid, 0u);
  std::string gid;  // the third field of the group's line
  for (const std::string& line : lines(readFile(root + "/etc/group"))) {
    if (line.rfind("thermowatch:", 0) != 0) continue;
    const std::size_t from = line.find(':', line.find(':') + 1) + 1;
    gid = line.substr(from, line.find(':', from) - from);
  }
  ASSERT_FALSE(gid.empty());
  EXPECT_EQ(std::to_string(settings.st_gid), gid);
  EXPECT_NE(readFile(root + "/etc/group").find("gpio:x:"), std::string::npos);
  // Nothing enabled or started.
  EXPECT_FALSE(fileExists(root + "/etc/systemd/system/multi-user.target.wants/thermowatch.service"));

  std::vector<std::string> purge = dpkg;
  purge.insert(purge.end(), {"--purge", "radio433"});
  const RunResult out = run(purge);
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_FALSE(fileExists(root + "/usr/bin/thermowatch"));
  EXPECT_FALSE(fileExists(root + "/etc/default/thermowatch"));
  EXPECT_EQ(readFile(root + "/etc/passwd").find("thermowatch"), std::string::npos);
  EXPECT_EQ(readFile(root + "/etc/group").find("thermowatch"), std::string::npos);
  EXPECT_NE(readFile(root + "/etc/group").find("gpio:x:"), std::string::npos);  // others may use it
}

TEST_F(Package, MaintainerScriptsAddTheUserOnInstallAndRemoveItOnPurge) {
  // With systemd-sysusers, from the shipped file; without, with adduser.
  EXPECT_EQ(runScript("postinst", "configure", {"systemd-sysusers", "getent", "adduser", "addgroup"}),
            "systemd-sysusers thermowatch.conf\n");
  EXPECT_EQ(runScript("postinst", "configure", {"getent", "adduser", "addgroup"}),
            "getent group gpio\naddgroup --system gpio\ngetent passwd thermowatch\n"
            "adduser --system --group --home /var/lib/thermowatch --no-create-home thermowatch\n"
            "adduser --quiet thermowatch gpio\n");
  // Nothing on an upgrade's other steps; the user goes on purge only.
  EXPECT_EQ(runScript("postrm", "remove", {"getent", "deluser", "delgroup"}), "");
  const std::string purged = runScript("postrm", "purge", {"getent", "deluser", "delgroup"});
  EXPECT_EQ(purged, "getent passwd thermowatch\ngetent group thermowatch\n");  // getent: none here
}

}  // namespace
