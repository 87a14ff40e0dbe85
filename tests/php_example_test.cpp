// The example PHP script, run by thermowatch through the real php-cli.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/programs.h"

namespace {

using namespace testing_support;

// The latest reading of each probe in the SQLite file `db`, a line each.
std::string latestRowsIn(const std::string& db) {
  return run({"php", "-r",
              "$d = new PDO('sqlite:' . getenv('DB'));"
              "foreach ($d->query('SELECT probe_code, temperature, positive FROM probe_state "
              "ORDER BY probe_code') as $row)"
              " echo implode(' ', [$row[0], $row[1], $row[2]]), \"\\n\";"},
             RunOptions{{{"DB", db}}, {}, {}, 30, ""})
      .out;
}

class PhpExample : public ReplayTest {
 protected:
  std::string db = dir + "/state.sqlite";
  std::string script = kExamples + "/engine_state.php";

  RunResult php(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"php", script};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.env = {{"ENGINE_STATE_DB", db}};
    return run(argv, o);
  }
};

TEST_F(PhpExample, ThermowatchStoresTheLatestReadingOfEachProbe) {
  const auto rec = generate("three.ook", {"--gap", "4000000", "probe:21,1,5", "probe:3,0,2",
                                          "probe:19,1,5"});
  RunOptions o = replay(rec);
  o.env.push_back({"ENGINE_STATE_DB", db});
  const RunResult r = run({kThermowatch, script, "0"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("php " + script + " UPDATE_ENGINE_STATE  5 21 1\nstored probe 5: 21 C, positive 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("stored probe 2: 3 C, positive 0\n"), std::string::npos) << r.out;

  const RunResult dump = run({"php", "-r",
                              "$d = new PDO('sqlite:' . getenv('DB'));"
                              "foreach ($d->query('SELECT probe_code, temperature, positive "
                              "FROM probe_state ORDER BY probe_code') as $row)"
                              " echo implode(' ', [$row[0], $row[1], $row[2]]), \"\\n\";"},
                             RunOptions{{{"DB", db}}, {}, {}, 30, ""});
  EXPECT_EQ(dump.out, "2 3 0\n5 19 1\n") << dump.err;
}

TEST_F(PhpExample, TwoReceiversWritingOneSqliteFileAtOnceLoseNothing) {
  // Two shells, each running the script 25 times as fast as it can, as
  // two receivers on one shared database file.
  const std::string loop = "for i in $(seq 25); do php " + script +
                           " UPDATE_ENGINE_STATE $((i % 16)) $i 1 > /dev/null || echo failed $i; done";
  RunOptions a, b;
  a.env = {{"ENGINE_STATE_DB", db}, {"ENGINE_STATE_RECEIVER", "garage"}};
  b.env = {{"ENGINE_STATE_DB", db}, {"ENGINE_STATE_RECEIVER", "attic"}};
  a.timeoutSeconds = b.timeoutSeconds = 120;
  RunResult first;
  std::thread other([&] { first = run({"sh", "-c", loop}, a); });
  const RunResult second = run({"sh", "-c", loop}, b);
  other.join();
  EXPECT_EQ(first.out + first.err, "");
  EXPECT_EQ(second.out + second.err, "");
  const RunResult count = run({"php", "-r",
                               "$d = new PDO('sqlite:' . getenv('DB'));"
                               "foreach ($d->query('SELECT receiver, COUNT(*) FROM probe_reading "
                               "GROUP BY receiver ORDER BY receiver') as $row)"
                               " echo $row[0], ' ', $row[1], \"\\n\";"},
                              RunOptions{{{"DB", db}}, {}, {}, 30, ""});
  EXPECT_EQ(count.out, "attic 25\ngarage 25\n") << count.err;
}

TEST_F(PhpExample, NoSpellingOfAPasswordReachesTheErrorButWhereTheDatabaseIsDoes) {
  if (run({"php", "-r", "exit(in_array('pgsql', PDO::getAvailableDrivers()) ? 0 : 1);"}).status != 0)
    GTEST_SKIP() << "php has no PostgreSQL driver (php-pgsql)";
  // A closed port on this machine: every connection is refused.
  struct Case {
    const char* dsn;
    const char* password;  // ENGINE_STATE_PASSWORD, or null
    const char* shown;     // what the error names
  };
  const char* where = "pgsql:host=127.0.0.1;port=1;dbname=house";
  const Case cases[] = {
      {"pgsql:host=127.0.0.1;port=1;dbname=house;password=Zq8secret", nullptr, where},
      {"pgsql:host=127.0.0.1;port=1;dbname=house;password = Zq8secret", nullptr, where},
      {"pgsql:host=127.0.0.1;port=1;dbname=house;PASSWORD=Zq8secret", nullptr, where},
      {"pgsql:host=127.0.0.1 port=1 dbname=house password=Zq8secret", nullptr, where},
      {"pgsql:host=127.0.0.1;port=1;password='Zq8 secret';dbname=house", nullptr, where},
      {"pgsql:host=127.0.0.1;port=1;password='it\\'s Zq8secret';dbname=house", nullptr, where},
      // Unquoted with a blank: libpq echoes the second word back.
      {"pgsql:host=127.0.0.1;port=1;dbname=house;password=my Zq8secret", nullptr, where},
      {"pgsql:postgresql://radio:Zq8secret@127.0.0.1:1/house", nullptr,
       "pgsql:postgresql://radio@127.0.0.1:1/house"},
      // libpq takes the short scheme as well.
      {"pgsql:postgres://radio:Zq8secret@127.0.0.1:1/house", nullptr, "pgsql:postgres://radio@127.0.0.1:1/house"},
      {where, "Zq8secret", where},
      // libpq reads a dbname that is a URI or a key=value string as one
      // more connection string: its password stays out too.
      {"pgsql:host=127.0.0.1;port=1;dbname=postgresql://radio:Zq8secret@127.0.0.1:1/house", nullptr,
       "pgsql:host=127.0.0.1;port=1;dbname='postgresql://radio@127.0.0.1:1/house'"},
      {"pgsql:host=127.0.0.1;port=1;dbname=postgresql://radio@127.0.0.1:1/house?password=Zq8secret", nullptr,
       "pgsql:host=127.0.0.1;port=1;dbname='postgresql://radio@127.0.0.1:1/house'"},
      {"pgsql:host=127.0.0.1;port=1;dbname='host=127.0.0.1 password=Zq8secret'", nullptr,
       "pgsql:host=127.0.0.1;port=1;dbname='host=127.0.0.1'"},
      {"pgsql:host=127.0.0.1;port=1;dbname='dbname=house password=\\'Zq8 secret\\''", nullptr,
       "pgsql:host=127.0.0.1;port=1;dbname='dbname=house'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    RunOptions o;
    o.env = {{"ENGINE_STATE_DSN", c.dsn}};
    if (c.password) o.env.push_back({"ENGINE_STATE_PASSWORD", c.password});
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Zq8"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("engine_state.php: cannot store in '" + std::string(c.shown) + "': ", 0), 0u) << r.err;
  }
}

TEST_F(PhpExample, ADatabaseThatVanishesAtTheEndIsRefusedNotReportedStored) {
  for (const std::string dsn : {"sqlite:", "sqlite::memory:"}) {
    SCOPED_TRACE(dsn);
    RunOptions o;
    o.env = {{"ENGINE_STATE_DSN", dsn}};
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "engine_state.php: '" + dsn +
                         "' is a database that vanishes when the script ends, which would keep no reading: "
                         "give a file, as sqlite:/var/lib/thermowatch/engine_state.sqlite\n");
  }
}

TEST_F(PhpExample, AnSqliteUriIsRefusedForItMayNameADatabaseInMemory) {
  // PDO opens a "file:" name as an SQLite URI: each of these kept its
  // reading in memory, said "stored" and left no file.
  struct Case {
    const char* setting;
    std::string value;
  };
  const Case cases[] = {
      {"ENGINE_STATE_DSN", "sqlite:file::memory:"},
      {"ENGINE_STATE_DSN", "sqlite:file:x?mode=memory"},
      {"ENGINE_STATE_DSN", "sqlite:file:"},
      {"ENGINE_STATE_DSN", "sqlite:file:" + dir + "/y.sqlite?vfs=memdb"},
      {"ENGINE_STATE_DSN", "sqlite:file:" + dir + "/z.sqlite"},
      {"ENGINE_STATE_DB", "file::memory:"},
      {"ENGINE_STATE_DB", "file:x.sqlite?mode=memory&cache=shared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RunOptions o;
    o.env = {{c.setting, c.value}};
    o.wrapper = {"env", "-C", dir};  // a relative name would land here
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string dsn = std::string(c.setting) == "ENGINE_STATE_DB" ? "sqlite:" + c.value : c.value;
    EXPECT_EQ(r.err, "engine_state.php: '" + dsn +
                         "' is an SQLite URI, which may name a database that vanishes when the script ends: "
                         "give a plain file name, as sqlite:/var/lib/thermowatch/engine_state.sqlite\n");
    EXPECT_EQ(run({"find", dir, "-mindepth", "1"}).out, "");
  }
  // A plain name is stored in that file, one that looks like a URI to no
  // one but a reader of its first letters included.
  for (const std::string& name : {dir + "/engine.sqlite", std::string("FILE:engine.sqlite")}) {
    SCOPED_TRACE(name);
    RunOptions o;
    o.env = {{"ENGINE_STATE_DB", name}};
    o.wrapper = {"env", "-C", dir};
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stored probe 5: 21 C, positive 1\n");
    EXPECT_EQ(latestRowsIn(name[0] == '/' ? name : dir + "/" + name), "5 21 1\n");
  }
}

TEST_F(PhpExample, AnSqliteDsnIsShownWholeInWhatItSays) {
  // Driver names PDO has no driver for: the error shows the DSN as given.
  for (const std::string dsn : {"SQLITE:a.db", "sqlite2:c.db", " sqlite::memory:"}) {
    SCOPED_TRACE(dsn);
    RunOptions o;
    o.env = {{"ENGINE_STATE_DSN", dsn}};
    o.wrapper = {"env", "-C", dir};
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("engine_state.php: cannot store in '" + dsn + "': ", 0), 0u) << r.err;
  }
}

TEST_F(PhpExample, ASettingThatWouldStoreIntoAFileOfTheWrongNameIsRefused) {
  struct Case {
    const char* setting;
    std::string value, err;
  };
  const Case cases[] = {
      // A DSN given as the file name: the file would be named "sqlite:b.db".
      {"ENGINE_STATE_DB", "sqlite:b.db",
       "engine_state.php: ENGINE_STATE_DB is a file name, and 'sqlite:b.db' would make a file of that very "
       "name: give the file alone, as ENGINE_STATE_DB=b.db, or the DSN as ENGINE_STATE_DSN=sqlite:b.db\n"},
      // A folder: SQLite would make a file named "sub".
      {"ENGINE_STATE_DSN", "sqlite:./sub/",
       "engine_state.php: 'sqlite:./sub/' ends with '/', a folder: give the database's file, as "
       "sqlite:/var/lib/thermowatch/engine_state.sqlite\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RunOptions o;
    o.env = {{c.setting, c.value}};
    o.wrapper = {"env", "-C", dir};
    const RunResult r = run({"php", script, "UPDATE_ENGINE_STATE", "5", "21", "1"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(run({"find", dir, "-mindepth", "1"}).out, "");
  }
}

// Every field of the latest-reading table, and the newest history row's time.
std::string latestRows(const std::string& db) {
  return run({"php", "-r",
              "$d = new PDO('sqlite:' . getenv('DB'));"
              "$last = $d->query('SELECT MAX(received_at) FROM probe_reading')->fetchColumn();"
              "foreach ($d->query('SELECT probe_code, temperature, positive, updated_at FROM probe_state "
              "ORDER BY probe_code') as $row)"
              " echo implode(' ', [$row[0], $row[1], $row[2], $row[3] === $last ? 'newest' : $row[3]]), \"\\n\";"},
             RunOptions{{{"DB", db}}, {}, {}, 30, ""})
      .out;
}

TEST_F(PhpExample, TheLatestReadingTableTakesEveryFieldOfTheNewestReading) {
  // The same probe, its sign flipping: the table dashboards read follows.
  for (const std::vector<std::string>& reading :
       {std::vector<std::string>{"4", "3", "1"}, {"4", "3", "0"}, {"4", "17", "0"}, {"4", "17", "1"}}) {
    const RunResult r = php({"UPDATE_ENGINE_STATE", reading[0], reading[1], reading[2]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(latestRows(db), "4 " + reading[1] + " " + reading[2] + " newest\n");
  }
}

TEST_F(PhpExample, AReadingWaitsForAnotherWriterHoldingTheDatabaseAndIsStored) {
  // A backup job or another receiver holds a write transaction for three
  // seconds; the reading must wait for it, not fail as "database is locked".
  ASSERT_EQ(php({"CREATE_TABLES"}).status, 0);
  const std::string holding = dir + "/holding";
  RunOptions o;
  o.env = {{"DB", db}, {"HOLDING", holding}};
  o.timeoutSeconds = 60;
  RunResult holder;
  std::thread other([&] {
    holder = run({"php", "-r",
                  "$d = new PDO('sqlite:' . getenv('DB'), null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);"
                  "$d->exec('BEGIN IMMEDIATE');"
                  "$d->exec(\"INSERT INTO probe_reading VALUES ('2000-01-01T00:00:00Z', 'backup', 0, 0, 0)\");"
                  "touch(getenv('HOLDING')); sleep(3); $d->exec('COMMIT');"},
                 o);
  });
  ASSERT_TRUE(waitFor([&] { return fileExists(holding); }, 30));
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = php({"UPDATE_ENGINE_STATE", "5", "21", "1"});
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  other.join();
  EXPECT_EQ(holder.status, 0) << holder.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "stored probe 5: 21 C, positive 1\n");
  EXPECT_GT(waited, 1.0) << "the database was not held: the check is void";
  EXPECT_EQ(latestRows(db), "5 21 1 newest\n");
}

TEST_F(PhpExample, RejectsAnythingButAnUpdate) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"UPDATE_ENGINE_STATE", "5", "21"},
        {"DELETE", "5", "21", "1"}, {"UPDATE_ENGINE_STATE", "x", "21", "1"},
        {"UPDATE_ENGINE_STATE", "16", "21", "1"}, {"UPDATE_ENGINE_STATE", "5", "21", "2"},
        {"UPDATE_ENGINE_STATE", "5", "128", "1"}}) {
    const RunResult r = php(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("engine_state.php: "), std::string::npos) << r.err << r.out;
  }
  EXPECT_FALSE(fileExists(db));
}

}  // namespace
