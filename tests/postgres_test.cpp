// Many receivers, one database: three thermowatch processes at once, each on
// its own recording of its own probes, writing through the example script
// to a real PostgreSQL server that the test starts in a scratch folder and
// stops, whatever happens.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/programs.h"

namespace {

using namespace testing_support;

// A PostgreSQL server on a Unix socket in a folder of its own. PostgreSQL
// refuses to run as root: as root, it runs as nobody.
class Server {
 public:
  Server() {
    const std::vector<std::string> found =
        lines(run({"sh", "-c", "ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1"}).out);
    if (found.empty()) return;
    bin_ = found[0];
    dir_ = makeTempDir();
    run({"chmod", "755", dir_});
    if (geteuid() == 0) {
      as_ = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
      run({"chown", "nobody:nogroup", dir_});
    }
    port_ = std::to_string(20000 + getpid() % 20000);
    RunOptions o;
    o.wrapper = as_;
    o.timeoutSeconds = 120;
    const RunResult init = run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "radio433", "--auth=trust",
                                "-E", "UTF8", "--no-instructions"},
                               o);
    if (init.status != 0) {
      error_ = "initdb: " + init.out + init.err;
      return;
    }
    const RunResult start = run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-o",
                                 "-k " + dir_ + " -c listen_addresses= -p " + port_, "start"},
                                o);
    if (start.status != 0) {
      error_ = "pg_ctl start: " + start.out + start.err + readFile(dir_ + "/log");
      return;
    }
    running_ = true;
  }
  ~Server() {
    if (running_) {
      RunOptions o;
      o.wrapper = as_;
      run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}, o);
    }
    if (!dir_.empty()) run({"rm", "-rf", dir_});
  }
  bool installed() const { return !bin_.empty(); }
  bool running() const { return running_; }
  const std::string& error() const { return error_; }
  std::string dsn() const { return "pgsql:host=" + dir_ + ";port=" + port_ + ";dbname=postgres"; }
  const std::string& socketFolder() const { return dir_; }
  const std::string& port() const { return port_; }
  std::string hbaFile() const { return dir_ + "/data/pg_hba.conf"; }

 private:
  std::string bin_, dir_, port_, error_;
  std::vector<std::string> as_;
  bool running_ = false;
};

// Each test has a server of its own, and php that can reach it.
class ManyReceivers : public ReplayTest {
 protected:
  void SetUp() override {
    if (!server.installed()) GTEST_SKIP() << "PostgreSQL is not installed";
    ASSERT_TRUE(server.running()) << server.error();
    if (run({"php", "-r", "exit(in_array('pgsql', PDO::getAvailableDrivers()) ? 0 : 1);"}).status != 0)
      GTEST_SKIP() << "php has no PostgreSQL driver (php-pgsql)";
  }
  Server server;
};

// Runs SQL on the server as its owner, or as `user`; the rows, a line each.
std::string query(const Server& server, const std::string& sql, const std::string& user = "radio433") {
  RunOptions o;
  o.env = {{"DSN", server.dsn()}, {"DBUSER", user}, {"SQL", sql}};
  const RunResult r = run({"php", "-r",
                           "$d = new PDO(getenv('DSN'), getenv('DBUSER'), null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);"
                           "$s = $d->query(getenv('SQL'), PDO::FETCH_NUM);"
                           "if ($s) foreach ($s as $row) echo implode(' ', $row), \"\\n\";"},
                          o);
  EXPECT_EQ(r.status, 0) << sql << ": " << r.err;
  return r.out;
}

TEST_F(ManyReceivers, AReceiversLoginWithOnlyReadAndWriteOnTheTablesStoresEveryReading) {
  const std::string script = kExamples + "/engine_state.php";

  // The owner makes the tables, once; the receiver's login may only read
  // and write them, as the README grants it.
  RunOptions owner;
  owner.env = {{"ENGINE_STATE_DSN", server.dsn()}, {"ENGINE_STATE_USER", "radio433"}};
  const RunResult made = run({"php", script, "CREATE_TABLES"}, owner);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "tables ready in " + server.dsn() + "\n");
  query(server, "CREATE ROLE garage LOGIN");
  query(server, "GRANT SELECT, INSERT, UPDATE ON probe_state, probe_reading TO garage");
  // The login really may not create: the check below is not vacuous.
  RunOptions asGarage;
  asGarage.env = {{"DSN", server.dsn()}};
  EXPECT_NE(run({"php", "-r", "$d = new PDO(getenv('DSN'), 'garage', null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);"
                               "$d->exec('CREATE TABLE IF NOT EXISTS probe_state (x INTEGER)');"},
                asGarage)
                .status,
            0);

  RunOptions o = replay(generate("garage.ook", {"--gap", "3500000", "probe:3,1,4", "probe:3,0,4", "probe:9,1,6"}));
  o.env.push_back({"ENGINE_STATE_DSN", server.dsn()});
  o.env.push_back({"ENGINE_STATE_USER", "garage"});
  o.env.push_back({"ENGINE_STATE_RECEIVER", "garage"});
  o.timeoutSeconds = 60;
  const RunResult r = run({kThermowatch, script, "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("cannot store"), std::string::npos) << r.out;
  // Every field of the newest reading, the sign flipped from the first.
  EXPECT_EQ(query(server, "SELECT probe_code, temperature, positive, CASE WHEN updated_at = (SELECT "
                          "MAX(received_at) FROM probe_reading r WHERE r.probe_code = s.probe_code) THEN "
                          "'newest' ELSE updated_at END FROM probe_state s ORDER BY probe_code"),
            "4 3 0 newest\n6 9 1 newest\n");
  EXPECT_EQ(query(server, "SELECT COUNT(*) FROM probe_reading WHERE receiver = 'garage'"), "3\n");
}

TEST_F(ManyReceivers, AFailedPasswordLoginNamesTheUserAndTheSocketNotThePassword) {
  // A login that must give its password; the script gives a wrong one.
  query(server, "CREATE ROLE pwuser LOGIN PASSWORD 'Right9pass'");
  writeFile(server.hbaFile(), "local all pwuser scram-sha-256\n" + readFile(server.hbaFile()));
  query(server, "SELECT pg_reload_conf()");
  RunOptions o;
  o.env = {{"ENGINE_STATE_DSN", server.dsn()},
           {"ENGINE_STATE_USER", "pwuser"},
           {"ENGINE_STATE_PASSWORD", "Wrong7pass"}};
  RunResult r;
  // The reload is not instant: until it is read, trust lets the login in.
  ASSERT_TRUE(waitFor([&] {
    r = run({"php", kExamples + "/engine_state.php", "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
    return r.status != 0;
  }, 10)) << r.out;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("Wrong7pass"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("password authentication failed for user \"pwuser\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"" + server.socketFolder() + "/.s.PGSQL." + server.port() + "\""), std::string::npos)
      << r.err;
}

TEST_F(ManyReceivers, ATableThatCannotBeReadIsSaidAsItIsNotTakenForAMissingOne) {
  const std::string script = kExamples + "/engine_state.php";
  RunOptions owner;
  owner.env = {{"ENGINE_STATE_DSN", server.dsn()}, {"ENGINE_STATE_USER", "radio433"}};
  ASSERT_EQ(run({"php", script, "CREATE_TABLES"}, owner).status, 0);
  // A login that may write the tables but not read the latest one: the
  // reading cannot be stored, and the reason is that table's, not a right
  // to create tables the script never needed.
  query(server, "CREATE ROLE attic LOGIN");
  query(server, "GRANT INSERT, UPDATE ON probe_state, probe_reading TO attic");
  query(server, "GRANT SELECT ON probe_reading TO attic");
  RunOptions o;
  o.env = {{"ENGINE_STATE_DSN", server.dsn()}, {"ENGINE_STATE_USER", "attic"}};
  const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("engine_state.php: cannot store in '" + server.dsn() + "': ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("permission denied for table probe_state"), std::string::npos) << r.err;
  EXPECT_EQ(query(server, "SELECT COUNT(*) FROM probe_reading"), "0\n");
}

TEST_F(ManyReceivers, ThreeReceiversWriteOnePostgresDatabaseAtOnceAndLoseNothing) {

  // Receiver r hears probes 2r and 2r + 1, four frames each, the last ones
  // with the values each probe must keep.
  const std::string script = kExamples + "/engine_state.php";
  std::vector<RunResult> results(3);
  std::vector<std::thread> receivers;
  for (int r = 0; r < 3; ++r) {
    std::vector<std::string> items{"--gap", "3500000"};
    for (int frame = 0; frame < 4; ++frame)
      for (int probe : {2 * r, 2 * r + 1})
        items.push_back("probe:" + std::to_string(10 * frame + probe) + ",1," + std::to_string(probe));
    RunOptions o = replay(generate("receiver" + std::to_string(r) + ".ook", items));
    o.env.push_back({"ENGINE_STATE_DSN", server.dsn()});
    o.env.push_back({"ENGINE_STATE_USER", "radio433"});
    o.env.push_back({"ENGINE_STATE_RECEIVER", "receiver-" + std::to_string(r)});
    o.timeoutSeconds = 120;
    receivers.emplace_back([&results, r, o, script] { results[r] = run({kThermowatch, script, "0"}, o); });
  }
  for (std::thread& t : receivers) t.join();
  for (int r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(results[r].status, 0) << results[r].err;
    EXPECT_EQ(lines(results[r].err), (std::vector<std::string>{"thermowatch: the replayed recording has ended"}));
  }

  auto query = [&](const std::string& sql) {
    RunOptions o;
    o.env = {{"DSN", server.dsn()}};
    return run({"php", "-r",
                "$d = new PDO(getenv('DSN'), 'radio433');"
                "foreach ($d->query(\"" + sql + "\", PDO::FETCH_NUM) as $row) echo implode(' ', $row), \"\\n\";"},
               o)
        .out;
  };
  // Every reading once: four a probe, each from its own receiver.
  std::string history;
  for (int probe = 0; probe < 6; ++probe)
    history += std::to_string(probe) + " receiver-" + std::to_string(probe / 2) + " 4\n";
  EXPECT_EQ(query("SELECT probe_code, receiver, COUNT(*) FROM probe_reading GROUP BY probe_code, receiver "
                  "ORDER BY probe_code"),
            history);
  EXPECT_EQ(query("SELECT COUNT(DISTINCT (probe_code, temperature)) FROM probe_reading"), "24\n");
  // The latest of each probe: its last frame, temperature 30 + probe.
  std::string latest;
  for (int probe = 0; probe < 6; ++probe) latest += std::to_string(probe) + " " + std::to_string(30 + probe) + " 1\n";
  EXPECT_EQ(query("SELECT probe_code, temperature, positive FROM probe_state ORDER BY probe_code"), latest);
}

}  // namespace
