// thermowatch on MQTT, against Debian's mosquitto started by each test on a
// loopback port of its own, with its own configuration and persistence in
// a scratch folder, stopped whatever happens; mosquitto_sub reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_port.h"
#include "support/programs.h"

namespace {

using namespace testing_support;

bool installed(const std::string& program) {
  return run({"sh", "-c", "command -v " + program}).status == 0;
}

class Broker {
 public:
  Broker(const std::string& dir, std::string listenerLines = "allow_anonymous true\n")
      : dir_(dir), port_(freePort()), listener_(std::move(listenerLines)) {
    writeFile(dir_ + "/mosquitto.conf", "listener " + std::to_string(port_) + " 127.0.0.1\n" + listener_ +
                                            "persistence true\npersistence_location " + dir_ + "/\n" +
                                            (geteuid() == 0 ? "user root\n" : "") + "log_dest stderr\n");
  }
  ~Broker() { stop(); }
  bool start() {
    pid_ = fork();
    if (pid_ == 0) {
      freopen((dir_ + "/mosquitto.log").c_str(), "a", stderr);
      execlp("mosquitto", "mosquitto", "-c", (dir_ + "/mosquitto.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return waitFor([&] { return accepting(port_); }, 20);
  }
  // Stops answering, as a broker behind a network that fails silently
  // does: the connection stays up, nothing is acknowledged.
  void freeze() { kill(pid_, SIGSTOP); }
  void thaw() { kill(pid_, SIGCONT); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    thaw();
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string url(const std::string& scheme = "mqtt", const std::string& user = "") const {
    return scheme + "://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(port_);
  }
  std::string log() const { return readFile(dir_ + "/mosquitto.log"); }

 private:
  std::string dir_;
  int port_;
  std::string listener_;
  pid_t pid_ = -1;
};

// The retained messages under `filter`, topic to payload.
std::map<std::string, std::string> retained(const Broker& b, const std::string& filter,
                                            std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(b.port()), "-t", filter,
                                "-F", "%t %p", "--retained-only", "-W", "2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::map<std::string, std::string> out;
  for (const std::string& line : lines(run(argv).out)) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

// A JSON object's members as "key=value" lines, keys sorted, read by php's
// own parser: strings bare, numbers as numbers, objects and lists as JSON.
std::string members(const std::string& json) {
  RunOptions o;
  o.env = {{"JSON", json}};
  const RunResult r = run({"php", "-r",
                           "$o = json_decode(getenv('JSON'), true, 8, JSON_THROW_ON_ERROR); ksort($o);"
                           "foreach ($o as $k => $v) echo $k, '=', is_array($v) ? json_encode($v, "
                           "JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE) : var_export($v, true), \"\\n\";"},
                          o);
  EXPECT_EQ(r.status, 0) << json << r.err;
  return r.out;
}

class Mqtt : public ReplayTest {
 protected:
  void SetUp() override {
    if (!installed("mosquitto") || !installed("mosquitto_sub")) GTEST_SKIP() << "mosquitto is not installed";
    if (run({kThermowatch, "--help"}).out.find("MQTT: not in this build") != std::string::npos)
      GTEST_SKIP() << "thermowatch built without MQTT";
  }
  std::string phpLog = dir + "/php.log";
  // One recording of pulsegen runs played one after another.
  std::string generateParts(const std::string& name, const std::vector<std::vector<std::string>>& parts) {
    std::string whole;
    for (std::size_t i = 0; i < parts.size(); ++i)
      whole += readFile(generate(std::to_string(i) + "-" + name, parts[i]));
    const std::string path = dir + "/" + name;
    writeFile(path, whole);
    return path;
  }
  RunOptions receiver(const std::string& recording, const Broker& b) {
    RunOptions o = replay(recording);
    o.env.push_back({"PATH", fakePhpPath()});
    o.env.push_back({"FAKE_PHP_LOG", phpLog});
    o.env.push_back({"THERMOWATCH_MQTT", b.url()});
    o.env.push_back({"ENGINE_STATE_RECEIVER", "the garage"});
    return o;
  }
  int phpRuns() {
    int n = 0;
    for (const std::string& line : lines(readFile(phpLog))) n += line.rfind("run ", 0) == 0;
    return n;
  }
};

TEST_F(Mqtt, ReadingsDiscoveryAndAvailabilityAreRetainedWithExactFields) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string rec = generate("three.ook", {"--gap", "4000000", "probe:21,1,5", "probe:3,0,7", "probe:19,1,5"});
  RunOptions o = receiver(rec, broker);
  o.env.push_back({"THERMOWATCH_MQTT_EXPIRE_AFTER", "900"});
  const std::string fds = dir + "/php-fds";
  o.env.push_back({"FAKE_PHP_FDS", fds});
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phpRuns(), 3);  // the script gets every reading, as without MQTT
  // The script holds nothing of thermowatch's: not the broker's connection
  // (it could write into the logged-in session), nor the library's sockets.
  EXPECT_EQ(readFile(fds).find("socket:"), std::string::npos) << readFile(fds);
  EXPECT_EQ(r.err, "thermowatch: the replayed recording has ended\n");

  const auto states = retained(broker, "thermowatch/#");
  ASSERT_EQ(states.size(), 3u) << r.err;
  // "the garage" in a topic: the blank made '_'. The latest of probe 5, and
  // probe 7, its temperature negative with the sign flag 0.
  auto fields = [&](const std::string& topic) {
    const std::string m = members(states.at(topic));
    const std::size_t time = m.find("time='");
    EXPECT_NE(time, std::string::npos) << m;
    // "2026-12-22T10:20:03.123Z": when it was heard, in UTC.
    const std::string when = m.substr(time + 6, 24);
    EXPECT_EQ(when.size(), 24u);
    EXPECT_EQ(when[10], 'T');
    EXPECT_EQ(when[23], 'Z');
    return m.substr(0, time);
  };
  EXPECT_EQ(fields("thermowatch/the_garage/probe/5"),
            "code=5\npositive=1\nreceiver='the garage'\ntemperature=19\n");
  EXPECT_EQ(fields("thermowatch/the_garage/probe/7"),
            "code=7\npositive=0\nreceiver='the garage'\ntemperature=-3\n");
  EXPECT_EQ(states.at("thermowatch/the_garage/status"), "offline");  // a clean stop says so
  // At least once, as a subscriber asking for QoS 1 gets them: readings,
  // status and discovery alike.
  for (const std::string filter : {"thermowatch/#", "homeassistant/#"})
    for (const auto& qos : retained(broker, filter, {"-q", "1", "-F", "%t %q"}))
      EXPECT_EQ(qos.second, "1") << qos.first;

  // Home Assistant's MQTT sensor: what its schema needs, one device a
  // receiver, one entity a probe.
  const auto configs = retained(broker, "homeassistant/#");
  ASSERT_EQ(configs.size(), 2u);
  for (int code : {5, 7}) {
    SCOPED_TRACE(code);
    const std::string c = std::to_string(code);
    const std::string m = members(configs.at("homeassistant/sensor/the_garage/probe_" + c + "/config"));
    for (const std::string& line : std::vector<std::string>{
         "device_class='temperature'", "unit_of_measurement='\u00b0C'", "state_class='measurement'",
          "unique_id='thermowatch_the_garage_probe_" + c + "'",
          "state_topic='thermowatch/the_garage/probe/" + c + "'",
          "value_template='{{ value_json.temperature }}'",
          "availability_topic='thermowatch/the_garage/status'", "payload_available='online'",
          "payload_not_available='offline'", "expire_after=900",
          "device={\"identifiers\":[\"thermowatch_the_garage\"],\"name\":\"thermowatch the garage\","
          "\"manufacturer\":\"radio433\",\"model\":\"433 MHz temperature-probe receiver\"}"})
      EXPECT_NE(m.find(line + "\n"), std::string::npos) << line << " in\n" << m;
  }

  // A receiver named with a quote and a backslash, and three probes: each
  // payload is JSON that names it whole, and each reading is dated when it
  // was heard, to the millisecond: after the php run before it started (the
  // stand-in php notes the wall clock as it starts), before its own did.
  const std::string name = "Jo's \"big\" shed\\";
  const std::string walls = dir + "/walls";
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t startMillis = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  RunOptions q = receiver(generate("quoted.ook", {"--gap", "4000000", "probe:1,1,1", "probe:2,1,2", "probe:3,1,3"}),
                          broker);
  q.env.push_back({"ENGINE_STATE_RECEIVER", name});
  q.env.push_back({"FAKE_PHP_WALL", walls});
  const RunResult quoted = run({kThermowatch, "s.php", "0"}, q);
  EXPECT_EQ(quoted.status, 0) << quoted.err;
  std::vector<std::int64_t> phpStarts;  // ms
  for (const std::string& line : lines(readFile(walls))) phpStarts.push_back(std::stoll(line) / 1000000);
  ASSERT_EQ(phpStarts.size(), 3u);
  const auto mine = retained(broker, "thermowatch/Jo_s__big__shed_/probe/#");
  const auto announced = retained(broker, "homeassistant/sensor/Jo_s__big__shed_/#");
  for (int code : {1, 2, 3}) {
    SCOPED_TRACE(code);
    const std::string topic = "thermowatch/Jo_s__big__shed_/probe/" + std::to_string(code);
    ASSERT_EQ(mine.count(topic), 1u);
    const std::string m = members(mine.at(topic));
    EXPECT_NE(m.find("receiver='Jo\\'s \"big\" shed\\\\'\n"), std::string::npos) << m;
    const std::size_t at = m.find("time='");
    ASSERT_NE(at, std::string::npos) << m;
    std::tm parts{};
    unsigned millis = 0;
    ASSERT_EQ(std::sscanf(m.c_str() + at + 6, "%d-%d-%dT%d:%d:%d.%uZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                          &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis),
              7)
        << m;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::int64_t heard = timegm(&parts) * 1000LL + millis;
    EXPECT_GE(heard, code == 1 ? startMillis : phpStarts[code - 2]) << m;
    EXPECT_LE(heard, phpStarts[code - 1]) << m;
    const std::string config = "homeassistant/sensor/Jo_s__big__shed_/probe_" + std::to_string(code) + "/config";
    ASSERT_EQ(announced.count(config), 1u);
    EXPECT_NE(members(announced.at(config)).find("\"name\":\"thermowatch Jo's \\\"big\\\" shed\\\\\""),
              std::string::npos)
        << announced.at(config);
  }
}

TEST_F(Mqtt, TheWillSaysOfflineWhenTheReceiverIsKilledAndCodesAndDiscoveryCanBeLimited) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  // Two frames past thermowatch's pause (real clock), then a minute of
  // silence: killed while it listens.
  const std::string rec = generate("two.ook", {"--gap", "3500000", "high:100000", "probe:21,1,5", "probe:4,0,9",
                                              "high:60000000"});
  RunOptions o = receiver(rec, broker);
  o.env = {{"GPIO_REPLAY", rec}, {"GPIO_TIMING", "edge"}, {"PATH", fakePhpPath()}, {"FAKE_PHP_LOG", phpLog},
           {"THERMOWATCH_MQTT", broker.url()}, {"ENGINE_STATE_RECEIVER", "attic"},
           {"THERMOWATCH_MQTT_CODES", "9,12"}, {"THERMOWATCH_MQTT_DISCOVERY", "0"}};
  std::string online;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    waitFor([&] { return phpRuns() == 2; }, 30);
    waitFor([&] { return retained(broker, "thermowatch/attic/probe/#").size() == 1; }, 30);
    online = retained(broker, "thermowatch/attic/status")["thermowatch/attic/status"];
    kill(pid, SIGKILL);
  });
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(online, "online");
  EXPECT_EQ(phpRuns(), 2);  // php had both; MQTT only the code asked for
  EXPECT_TRUE(waitFor([&] { return retained(broker, "thermowatch/attic/status")["thermowatch/attic/status"] == "offline"; },
                      20))
      << "the broker's will did not say offline";
  const auto states = retained(broker, "thermowatch/#");
  EXPECT_EQ(states.count("thermowatch/attic/probe/9"), 1u);
  EXPECT_EQ(states.count("thermowatch/attic/probe/5"), 0u);
  EXPECT_TRUE(retained(broker, "homeassistant/#").empty());
}

TEST_F(Mqtt, HomeAssistantStartingAgainGetsTheSensorsAndSigtermSaysOffline) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string rec = generate("one.ook", {"high:100000", "probe:21,1,5", "high:60000000"});
  RunOptions o = receiver(rec, broker);
  o.env = {{"GPIO_REPLAY", rec}, {"GPIO_TIMING", "edge"}, {"PATH", fakePhpPath()}, {"FAKE_PHP_LOG", phpLog},
           {"THERMOWATCH_MQTT", broker.url()}, {"ENGINE_STATE_RECEIVER", "hall"}};
  const std::string config = "homeassistant/sensor/hall/probe_5/config";
  bool announced = false, announcedAgain = false;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    announced = waitFor([&] { return retained(broker, config).count(config) == 1; }, 30);
    // The retained config wiped, as a fresh Home Assistant broker would lack
    // it; Home Assistant says it is online: the sensor comes back.
    run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", config, "-r", "-n"});
    EXPECT_TRUE(retained(broker, config).empty());
    run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", "homeassistant/status", "-m",
         "online"});
    announcedAgain = waitFor([&] { return retained(broker, config).count(config) == 1; }, 30);
    kill(pid, SIGTERM);
  });
  EXPECT_TRUE(announced);
  EXPECT_TRUE(announcedAgain);
  EXPECT_EQ(r.status, 128 + SIGTERM);  // ended by the signal, as without MQTT
  EXPECT_EQ(retained(broker, "thermowatch/hall/status")["thermowatch/hall/status"], "offline");
}

TEST_F(Mqtt, ABrokerAwayAndBackGetsEveryReadingInOrderOnceWhileListeningGoesOn) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  // Eight readings of one probe, each php run a second long: the broker is
  // stopped after the second and started again after the fifth.
  std::vector<std::string> items{"--gap", "4000000"};
  for (int t = 10; t < 18; ++t) items.push_back("probe:" + std::to_string(t) + ",1,3");
  RunOptions o = receiver(generate("eight.ook", items), broker);
  o.env.push_back({"FAKE_PHP_TAKES", "1"});
  // The last php run waits until every reading has gone out: when the
  // library tries the broker again (after 1 s, then 4, 9, 16... on the real
  // clock) is no matter for this test, and a late restart on a busy machine
  // must not leave the queue to a stop that ends it.
  const std::string gate = dir + "/gate";
  o.env.push_back({"FAKE_PHP_GATE", gate});
  o.env.push_back({"FAKE_PHP_GATE_RUN", "8"});
  o.timeoutSeconds = 120;
  // A subscriber whose session outlives the broker's restart. When it
  // subscribes again the broker hands it the retained reading once more,
  // flagged retained: only what went out live counts.
  const std::string seen = dir + "/seen.txt";
  const pid_t sub = fork();
  if (sub == 0) {
    freopen(seen.c_str(), "w", stdout);
    execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()).c_str(), "-q",
           "1", "-c", "-i", "radio433-test", "-t", "thermowatch/+/probe/#", "-F", "%r %p", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(waitFor([&] { return broker.log().find("radio433-test") != std::string::npos; }, 20));
  auto live = [&] {
    std::vector<std::string> out;
    for (const std::string& line : lines(readFile(seen)))
      if (line.rfind("0 ", 0) == 0) out.push_back(line.substr(line.find("\"temperature\":") + 14, 2));
    return out;
  };
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) {
    waitFor([&] { return phpRuns() == 2; }, 60);
    // QoS 1 is at least once: a reading in flight at the very moment the
    // broker dies may come again. The broker stops with none in flight.
    waitFor([&] { return readFile(seen).find("\"temperature\":11") != std::string::npos; }, 20);
    broker.stop();
    waitFor([&] { return phpRuns() == 5; }, 60);
    broker.start();
    waitFor([&] { return phpRuns() == 8 && live().size() >= 8; }, 90);
    writeFile(gate, "");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phpRuns(), 8);
  std::vector<std::string> temperatures;
  waitFor([&] { return live().size() >= 8; }, 30);
  kill(sub, SIGTERM);
  waitpid(sub, nullptr, 0);
  temperatures = live();
  EXPECT_EQ(temperatures, (std::vector<std::string>{"10", "11", "12", "13", "14", "15", "16", "17"})) << r.err;
  EXPECT_NE(r.err.find("thermowatch: MQTT: lost the broker " + broker.url() + "; readings wait for it"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("thermowatch: MQTT: connected to the broker " + broker.url()), std::string::npos) << r.err;
}

TEST_F(Mqtt, AFullQueueDropsExactlyTheOldestAndSaysSoOnce) {
  struct Case {
    const char* name;
    bool inFlight;  // the broker is up, then stops answering with a reading in flight
    std::vector<int> codes;  // each reading a probe of its own code
    std::string queue;
    std::vector<std::string> kept;  // the codes the broker has in the end
    std::string said;
  };
  const Case cases[] = {
      // Seven readings with room for three: the seventh php run waits until
      // the broker is up and the queue has gone.
      {"away from the start", false, {1, 2, 3, 4, 5, 6, 7}, "3", {"5", "6", "7"},
       "4 readings dropped while the broker was away, the oldest first (the queue holds 3)"},
      // Reading 8 goes out, then the broker stops answering: reading 1 is
      // sent and never acknowledged. Room for one more: 2 and 3 are dropped
      // for the newer, never the one in flight; the newest, 4, goes out
      // once the broker answers again.
      // Still connected: said as such, not as away.
      {"a reading in flight", true, {8, 1, 2, 3, 4}, "1", {"1", "4", "8"},
       "2 readings dropped from the full queue while the broker was connected (slow or stalled), the oldest first "
       "(the queue holds 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(phpLog.c_str());
    const std::string brokerDir = dir + "/" + (c.inFlight ? "b2" : "b1");
    mkdir(brokerDir.c_str(), 0755);
    Broker broker(brokerDir);
    std::vector<std::string> items{"--gap", "4000000"};
    for (int code : c.codes) items.push_back("probe:20,1," + std::to_string(code));
    RunOptions o = receiver(generate("readings.ook", items), broker);
    const std::string gate = dir + "/gate", gate2 = dir + "/gate2";
    std::remove(gate.c_str());
    std::remove(gate2.c_str());
    const std::string last = std::to_string(c.codes.size());
    o.env.push_back({"THERMOWATCH_MQTT_QUEUE", c.queue});
    o.env.push_back({"FAKE_PHP_GATE", gate});
    o.env.push_back({"FAKE_PHP_GATE_RUN", last});
    if (c.inFlight) {
      ASSERT_TRUE(broker.start()) << broker.log();
      o.env.push_back({"FAKE_PHP_GATE2", gate2});
      o.env.push_back({"FAKE_PHP_GATE2_RUN", "1"});
    }
    o.timeoutSeconds = 90;
    std::map<std::string, std::string> states;
    const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) {
      if (c.inFlight) {
        // The first reading is in, and acknowledged: the broker freezes
        // before the next is heard.
        waitFor([&] { return retained(broker, "thermowatch/+/probe/#").size() == 1; }, 60);
        broker.freeze();
        writeFile(gate2, "");
        waitFor([&] { return phpRuns() == static_cast<int>(c.codes.size()); }, 60);
        broker.thaw();
      } else {
        waitFor([&] { return phpRuns() == static_cast<int>(c.codes.size()); }, 60);
        broker.start();
      }
      waitFor([&] { return retained(broker, "thermowatch/+/probe/#").size() >= c.kept.size(); }, 30);
      states = retained(broker, "thermowatch/+/probe/#");
      writeFile(gate, "");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> codes;
    for (const auto& s : states) codes.push_back(s.first.substr(s.first.rfind('/') + 1));
    EXPECT_EQ(codes, c.kept) << r.err;
    std::size_t said = 0;
    for (const std::string& line : lines(r.err)) said += line == "thermowatch: MQTT: " + c.said;
    EXPECT_EQ(said, 1u) << r.err;
  }
}

TEST_F(Mqtt, TlsWithAPrivateCaAndARefusedLogin) {
  if (!installed("openssl")) GTEST_SKIP() << "no openssl";
  // A CA of the test's own, and the broker's certificate for 127.0.0.1.
  const std::string ca = dir + "/ca.pem", key = dir + "/server.key", cert = dir + "/server.pem";
  ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
                 "-keyout", dir + "/ca.key", "-out", ca})
                .status,
            0);
  ASSERT_EQ(run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out",
                 dir + "/server.csr"})
                .status,
            0);
  writeFile(dir + "/san.ext", "subjectAltName=IP:127.0.0.1\n");
  ASSERT_EQ(run({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", ca, "-CAkey", dir + "/ca.key",
                 "-CAcreateserial", "-days", "2", "-extfile", dir + "/san.ext", "-out", cert})
                .status,
            0);
  ASSERT_EQ(run({"mosquitto_passwd", "-c", "-b", dir + "/passwords", "probe", "right password"}).status, 0);
  Broker broker(dir, "allow_anonymous false\npassword_file " + dir + "/passwords\ncafile " + ca + "\ncertfile " +
                         cert + "\nkeyfile " + key + "\n");
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string rec = generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,4"});
  const std::string password = dir + "/password";
  for (const std::string given : {"right password", "wrong password"}) {
    SCOPED_TRACE(given);
    writeFile(password, given + "\n");
    std::remove(phpLog.c_str());
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"THERMOWATCH_MQTT", broker.url("mqtts", "probe")});
    o.env.push_back({"THERMOWATCH_MQTT_CA", ca});
    o.env.push_back({"THERMOWATCH_MQTT_PASSWORD_FILE", password});
    o.env.push_back({"ENGINE_STATE_RECEIVER", given == "right password" ? "right" : "wrong"});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(phpRuns(), 2);  // listening went on either way
    if (given == "right password") {
      EXPECT_EQ(r.err.find("MQTT"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("thermowatch: MQTT: the broker " + broker.url("mqtts") +
                           " refused the connection: Connection Refused: not authorised.; listening goes on"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find(given), std::string::npos) << "the password reached the journal";
    }
  }
  {
    // A CA that did not sign the broker's certificate: said with the
    // reason OpenSSL gives, not only the library's "A TLS error occurred."
    SCOPED_TRACE("another CA");
    const std::string other = dir + "/other-ca.pem";
    ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=another CA", "-keyout", dir + "/other-ca.key", "-out", other})
                  .status,
              0);
    writeFile(password, "right password\n");
    std::remove(phpLog.c_str());
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"THERMOWATCH_MQTT", broker.url("mqtts", "probe")});
    o.env.push_back({"THERMOWATCH_MQTT_CA", other});
    o.env.push_back({"THERMOWATCH_MQTT_PASSWORD_FILE", password});
    o.env.push_back({"ENGINE_STATE_RECEIVER", "other"});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(phpRuns(), 2);
    std::size_t said = 0;
    for (const std::string& line : lines(r.err))
      said += line.rfind("thermowatch: MQTT: ", 0) == 0 && line.find(broker.url("mqtts")) != std::string::npos &&
              line.find("A TLS error occurred. (") != std::string::npos &&
              line.find("certificate verify failed") != std::string::npos;
    // Once when the first try fails; once more, on a slow machine, if the
    // tries go on long enough to slow to one a minute. Never a line a try.
    EXPECT_GE(said, 1u) << r.err;
    EXPECT_LE(said, 2u) << r.err;
  }
  const auto states = retained(broker, "thermowatch/#",
                               {"--cafile", ca, "-u", "probe", "-P", "right password", "-p", std::to_string(broker.port())});
  EXPECT_EQ(states.count("thermowatch/right/probe/4"), 1u);
  EXPECT_EQ(states.count("thermowatch/wrong/probe/4"), 0u);
}

// The other devices heard beside the probe: a Nexus-family sensor sent three
// times, an EV1527 remote's key held for three frames (its first, before a
// sync, is not heard: two are), a second sensor heard once only, a third
// without a hygrometer and with a low battery, then the probe. Between them,
// a second and a half without a pulse. Each part is a pulsegen run of its
// own, for its own count of repeats; the parts are played one after another.
std::vector<std::vector<std::string>> devicesRecording() {
  return {{"--repeat", "3", "high:100000", "nexus:171,3,-5.3,64", "ev1527:10863601"},  // channel 3: 2 in the bits
          {"--repeat", "1", "high:1500000", "nexus:12,1,21.5,50"},
          {"--repeat", "2", "high:1500000", "nexus:40,1,21.5,0,0"},
          {"high:1500000", "probe:21,1,5"}};
}

// The same parts after two seconds of silence.
std::vector<std::vector<std::string>> withLead(std::vector<std::vector<std::string>> parts) {
  parts.insert(parts.begin(), std::vector<std::string>{"high:2000000"});
  return parts;
}

// The probe's three-second pause after an attempt, failed or good, is not
// listened through for the probe, but the other devices are heard in it: a
// sensor's burst that begins 0.3 s after a lock lookalike failed the probe's
// attempt (or after a probe frame) is published.
TEST_F(Mqtt, ASensorSendingInTheProbesPauseIsPublished) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  struct Case {
    std::vector<std::string> before;  // what opens the pause
    std::string out;                  // thermowatch's lines after its start
  };
  const Case cases[] = {
      {{"raw:2700,300"}, "FAIL? = 299\nAucune donnee...\n"},  // a poll measures it one short
      {{"probe:21,1,5"}, "------------------------------\nDonnees detectees\ntemperature = 21 C\npositif = 1\n"
                         "code sonde = 5\nExecution de la commande PHP...\nphp s.php UPDATE_ENGINE_STATE  5 21 1\n"
                         "fake php ran\n"},
  };
  int id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before[0]);
    std::vector<std::string> first{"high:1000000"};
    first.insert(first.end(), c.before.begin(), c.before.end());
    const std::string sensor = "nexus:" + std::to_string(id) + ",1,21.5,50";
    const std::string rec = generateParts(
        "pause-" + std::to_string(id) + ".ook",
        {first, {"--repeat", "6", "--gap", "1000", "high:300000", sensor}, {"high:4000000"}});
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "nexus:" + std::to_string(id)});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Demarrage du programme\nPin GPIO configure en entree\nAttente d'un signal du transmetteur ...\n" +
                         c.out);
    const auto states = retained(broker, "thermowatch/the_garage/nexus/#");
    EXPECT_EQ(states.count("thermowatch/the_garage/nexus/" + std::to_string(id) + "_1"), 1u) << r.err;
    ++id;
  }
}

// A subscriber's lines, "RETAINED TOPIC PAYLOAD", from before the receiver starts.
class Subscriber {
 public:
  Subscriber(const Broker& b, const std::string& file, const std::string& filter) : file_(file) {
    pid_ = fork();
    if (pid_ == 0) {
      freopen(file.c_str(), "w", stdout);
      execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(b.port()).c_str(), "-q", "1",
             "-i", "radio433-events", "-t", filter.c_str(), "-F", "%r %t %p", static_cast<char*>(nullptr));
      _exit(127);
    }
    waitFor([&] { return b.log().find("radio433-events") != std::string::npos; }, 20);
  }
  ~Subscriber() { stop(); }
  std::vector<std::string> stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return lines(readFile(file_));
  }

 private:
  std::string file_;
  pid_t pid_ = -1;
};

// The members of a payload but its time, which it checks is an instant in UTC.
std::string withoutTime(const std::string& json) {
  const std::string m = members(json);
  const std::size_t time = m.find("time='");
  EXPECT_NE(time, std::string::npos) << m;
  if (time == std::string::npos) return m;
  const std::string when = m.substr(time + 6, 24);
  EXPECT_EQ(when.size(), 24u);
  EXPECT_EQ(when[10], 'T');
  EXPECT_EQ(when[23], 'Z');
  return m.substr(0, time) + m.substr(m.find('\n', time) + 1);
}

// A burst that the pause's end cuts inside one of its LOWs (here a Nexus
// sync, at two places) is one transmission: its reading is published once.
TEST_F(Mqtt, ABurstThePausesEndCutsIsOneReading) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  for (const char* quiet : {"high:2430000", "high:2431500"}) {
    SCOPED_TRACE(quiet);
    const std::string name = std::string("cut") + (quiet + 5);
    Subscriber sub(broker, dir + "/" + name + ".txt", "thermowatch/" + name + "/nexus/#");
    RunOptions o = receiver(generate(name + ".ook", {"probe:21,1,5", quiet, "nexus:171,2,-5.3,64", "high:1500000"}), broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", name});  // the later one counts
    o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "nexus:171"});
    o.env.push_back({"THERMOWATCH_MQTT_DISCOVERY", "0"});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(waitFor([&] { return !retained(broker, "thermowatch/" + name + "/nexus/#").empty(); }, 10));
    unsigned published = 0;
    for (const std::string& line : sub.stop())
      published += line.find(" thermowatch/" + name + "/nexus/171_2 ") != std::string::npos;
    EXPECT_EQ(published, 1u) << r.err;
  }
}

// A key held while one of its LOWs is spoiled into the probe's lock window:
// the probe's attempt fails ("FAIL? = 350") and pauses three seconds, and
// the key, still held through the pause and after it, is one press.
TEST_F(Mqtt, AKeyHeldThroughAFailedProbeAttemptIsOnePress) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  // Two seconds of silence first, so that the receiver has connected when
  // the key is pressed (an event is sent only while the broker is there).
  std::vector<std::string> held = lines(readFile(generate("held.ook", {"--repeat", "120", "high:2000000", "ev1527:10863601"})));
  std::vector<std::size_t> spans;
  for (std::size_t i = 0; i < held.size(); ++i)
    if (!held[i].empty() && held[i][0] != ';') spans.push_back(i);
  ASSERT_GT(spans.size(), 1000u);
  std::string& spoiled = held[spans[spans.size() * 3 / 10]];
  spoiled = spoiled.substr(0, spoiled.find(' ')) + " 2725";
  std::string text;
  for (const std::string& line : held) text += line + "\n";
  writeFile(dir + "/held.ook", text);

  Subscriber events(broker, dir + "/held-events.txt", "thermowatch/+/ev1527/#");
  RunOptions o = receiver(dir + "/held.ook", broker);
  o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "ev1527:678975"});
  o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  o.env.push_back({"GPIO_TIMING", "edge"});
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("FAIL? = 350\nAucune donnee...\n"), std::string::npos) << r.out;
  unsigned presses = 0;
  for (const std::string& line : events.stop()) presses += line.find("/ev1527/678975") != std::string::npos;
  EXPECT_EQ(presses, 1u) << r.err;
}

TEST_F(Mqtt, TheOtherDevicesAreReadingsAndEventsWithTheirDiscoveryAndTheProbesOutputIsUnchanged) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string rec = generateParts("devices.ook", devicesRecording());

  // Without MQTT, and the probe's frame alone: what thermowatch prints and
  // runs is the same, whatever else is on the air.
  RunOptions plain = replay(generate("probe.ook", {"high:100000", "probe:21,1,5"}));
  plain.env.push_back({"PATH", fakePhpPath()});
  plain.env.push_back({"FAKE_PHP_LOG", dir + "/plain-php.log"});
  const RunResult without = run({kThermowatch, "s.php", "0"}, plain);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out,
            "Demarrage du programme\nPin GPIO configure en entree\nAttente d'un signal du transmetteur ...\n"
            "------------------------------\nDonnees detectees\ntemperature = 21 C\npositif = 1\ncode sonde = 5\n"
            "Execution de la commande PHP...\nphp s.php UPDATE_ENGINE_STATE  5 21 1\nfake php ran\n");
  plain.env[0].second = rec;
  plain.env.back().second = dir + "/devices-php.log";
  const RunResult noMqtt = run({kThermowatch, "s.php", "0"}, plain);
  EXPECT_EQ(noMqtt.out, without.out);
  EXPECT_EQ(noMqtt.err, "thermowatch: the replayed recording has ended\n");
  EXPECT_EQ(readFile(dir + "/devices-php.log"), readFile(dir + "/plain-php.log"));

  Subscriber events(broker, dir + "/events.txt", "thermowatch/+/ev1527/#");
  // An event is sent only while the broker is there: the receiver hears
  // the recording on the real clock (timed by its edges), two seconds of
  // silence first, so that it has connected when the key is pressed. On
  // the virtual clock the silence would pass at once.
  RunOptions o = receiver(generateParts("devices-later.ook", withLead(devicesRecording())), broker);
  // Each named by its id: published and announced at its first
  // transmission (a device not named waits for a second).
  o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "nexus:171,nexus:12,nexus:40,ev1527:678975"});
  o.env.push_back({"GPIO_REPLAY_CLOCK", "real"});
  o.env.push_back({"GPIO_TIMING", "edge"});
  o.env.push_back({"THERMOWATCH_MQTT_EXPIRE_AFTER", "900"});
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, without.out);
  EXPECT_EQ(r.err, "thermowatch: the replayed recording has ended\n");
  EXPECT_EQ(readFile(phpLog), readFile(dir + "/plain-php.log"));
  EXPECT_EQ(phpRuns(), 1);

  const auto states = retained(broker, "thermowatch/#");
  std::vector<std::string> topics;
  for (const auto& s : states) topics.push_back(s.first);
  // The sensor heard once is not published: no checksum, no second frame.
  EXPECT_EQ(topics, (std::vector<std::string>{"thermowatch/the_garage/nexus/171_3", "thermowatch/the_garage/nexus/40_1",
                                              "thermowatch/the_garage/probe/5", "thermowatch/the_garage/status"}));
  EXPECT_EQ(withoutTime(states.at("thermowatch/the_garage/nexus/171_3")),
            "battery_ok=1\nchannel=3\nhumidity=64\nid=171\nreceiver='the garage'\ntemperature=-5.3\n");
  EXPECT_EQ(withoutTime(states.at("thermowatch/the_garage/nexus/40_1")),
            "battery_ok=0\nchannel=1\nhumidity=0\nid=40\nreceiver='the garage'\ntemperature=21.5\n");
  EXPECT_EQ(withoutTime(states.at("thermowatch/the_garage/probe/5")),
            "code=5\npositive=1\nreceiver='the garage'\ntemperature=21\n");

  // The key held for three frames is one event, not retained.
  const std::vector<std::string> heard = events.stop();
  ASSERT_EQ(heard.size(), 1u) << readFile(dir + "/events.txt");
  EXPECT_EQ(heard[0].rfind("0 thermowatch/the_garage/ev1527/678975 ", 0), 0u) << heard[0];
  EXPECT_EQ(withoutTime(heard[0].substr(heard[0].find('{'))),
            "code=10863601\ndata=1\nid=678975\nreceiver='the garage'\n");

  const auto configs = retained(broker, "homeassistant/#");
  std::vector<std::string> configTopics;
  for (const auto& c : configs) configTopics.push_back(c.first);
  EXPECT_EQ(configTopics, (std::vector<std::string>{
                              "homeassistant/binary_sensor/the_garage/nexus_171_3_battery/config",
                              "homeassistant/binary_sensor/the_garage/nexus_40_1_battery/config",
                              "homeassistant/event/the_garage/ev1527_678975/config",
                              "homeassistant/sensor/the_garage/nexus_171_3_humidity/config",
                              "homeassistant/sensor/the_garage/nexus_171_3_temperature/config",
                              "homeassistant/sensor/the_garage/nexus_40_1_temperature/config",
                              "homeassistant/sensor/the_garage/probe_5/config",
                          }));
  // Home Assistant: a sensor is one device, heard through the receiver,
  // with its temperature, its humidity (none without a hygrometer) and its
  // battery, a binary sensor on when low; a remote is one event entity.
  const std::string common =
      "availability_topic='thermowatch/the_garage/status'\n";
  auto device = [](const std::string& object, const std::string& name, const std::string& model) {
    return "device={\"identifiers\":[\"thermowatch_the_garage_" + object + "\"],\"name\":\"" + name +
           "\",\"model\":\"" + model + "\",\"via_device\":\"thermowatch_the_garage\"}\n";
  };
  auto sensor = [&](const std::string& key, const std::string& field, const std::string& name,
                    const std::string& unit) {
    const std::string topic = "thermowatch/the_garage/nexus/" + key;
    return common + device("nexus_" + key, "nexus " + key, "Nexus-family sensor") + "device_class='" + field +
           "'\nexpire_after=900\n" + (field == "temperature" ? "json_attributes_topic='" + topic + "'\n" : "") +
           "name='" + name + "'\npayload_available='online'\npayload_not_available='offline'\n"
           "state_class='measurement'\nstate_topic='" + topic + "'\nunique_id='thermowatch_the_garage_nexus_" + key +
           "_" + field + "'\nunit_of_measurement='" + unit + "'\nvalue_template='{{ value_json." + field + " }}'\n";
  };
  auto battery = [&](const std::string& key) {
    return common + device("nexus_" + key, "nexus " + key, "Nexus-family sensor") +
           "device_class='battery'\nentity_category='diagnostic'\nexpire_after=900\nname='Battery'\n"
           "payload_available='online'\npayload_not_available='offline'\npayload_off='OFF'\npayload_on='ON'\n"
           "state_topic='thermowatch/the_garage/nexus/" + key + "'\nunique_id='thermowatch_the_garage_nexus_" + key +
           "_battery'\nvalue_template='{{ \\'OFF\\' if value_json.battery_ok == 1 else \\'ON\\' }}'\n";
  };
  const std::string ha = "homeassistant/";
  EXPECT_EQ(members(configs.at(ha + "sensor/the_garage/nexus_171_3_temperature/config")),
            sensor("171_3", "temperature", "Temperature", "\u00b0C"));
  EXPECT_EQ(members(configs.at(ha + "sensor/the_garage/nexus_171_3_humidity/config")),
            sensor("171_3", "humidity", "Humidity", "%"));
  EXPECT_EQ(members(configs.at(ha + "binary_sensor/the_garage/nexus_171_3_battery/config")), battery("171_3"));
  EXPECT_EQ(members(configs.at(ha + "sensor/the_garage/nexus_40_1_temperature/config")),
            sensor("40_1", "temperature", "Temperature", "\u00b0C"));
  EXPECT_EQ(members(configs.at(ha + "binary_sensor/the_garage/nexus_40_1_battery/config")), battery("40_1"));
  std::string types;
  for (int d = 0; d < 16; ++d) types += (d ? ",\"data_" : "\"data_") + std::to_string(d) + "\"";
  EXPECT_EQ(members(configs.at(ha + "event/the_garage/ev1527_678975/config")),
            common + device("ev1527_678975", "ev1527 678975", "EV1527 remote") +
                "device_class='button'\nevent_types=[" + types +
                "]\nname='Button'\npayload_available='online'\npayload_not_available='offline'\n"
                "state_topic='thermowatch/the_garage/ev1527/678975'\nunique_id='thermowatch_the_garage_ev1527_678975'\n"
                "value_template='{\"event_type\":\"data_{{ value_json.data }}\"}'\n");
}

TEST_F(Mqtt, TheDevicesPublishedCanBeChosenOrNoneAndThePhpScriptGetsTheProbeEitherWay) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string rec = generateParts("devices.ook", devicesRecording());
  for (const std::string receiverName : {"chosen", "none"}) {
    SCOPED_TRACE(receiverName);
    std::remove(phpLog.c_str());
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", receiverName});  // the later one counts
    o.env.push_back({"THERMOWATCH_MQTT_DEVICES", receiverName == "chosen" ? "nexus:40,ev1527" : "none"});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(phpRuns(), 1);
  }
  std::vector<std::string> topics;
  for (const auto& s : retained(broker, "thermowatch/#")) topics.push_back(s.first);
  EXPECT_EQ(topics, (std::vector<std::string>{"thermowatch/chosen/nexus/40_1", "thermowatch/chosen/probe/5",
                                              "thermowatch/chosen/status", "thermowatch/none/probe/5",
                                              "thermowatch/none/status"}));
  // The sensor named by its id is announced at once; a remote chosen as
  // one of its protocol, heard on one transmission only, is not yet.
  std::vector<std::string> configs;
  for (const auto& c : retained(broker, "homeassistant/#")) configs.push_back(c.first);
  EXPECT_EQ(configs, (std::vector<std::string>{"homeassistant/binary_sensor/chosen/nexus_40_1_battery/config",
                                               "homeassistant/sensor/chosen/nexus_40_1_temperature/config",
                                               "homeassistant/sensor/chosen/probe_5/config",
                                               "homeassistant/sensor/none/probe_5/config"}));
}

TEST_F(Mqtt, ARemotesPressHeardWhileTheBrokerIsAwayIsNeverSentLateAReadingIs) {
  Broker broker(dir);  // not started yet: away from the start
  // A press, a sensor's reading, then the probe, whose php run waits until
  // the broker is up and has the reading.
  const std::string rec = generateParts(
      "away.ook", {{"--repeat", "3", "high:100000", "ev1527:10863601", "nexus:171,3,-5.3,64"}, {"probe:21,1,5"}});
  RunOptions o = receiver(rec, broker);
  o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "nexus:171,ev1527"});
  const std::string gate = dir + "/gate";
  o.env.push_back({"FAKE_PHP_GATE", gate});
  o.env.push_back({"FAKE_PHP_GATE_RUN", "1"});
  o.timeoutSeconds = 90;
  std::map<std::string, std::string> states;
  std::vector<std::string> seen;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) {
    waitFor([&] { return phpRuns() == 1; }, 60);
    broker.start();
    Subscriber events(broker, dir + "/events.txt", "thermowatch/+/ev1527/#");
    waitFor([&] { return retained(broker, "thermowatch/+/nexus/#").size() == 1; }, 60);
    states = retained(broker, "thermowatch/+/nexus/#");
    writeFile(gate, "");
    waitFor([&] { return retained(broker, "thermowatch/+/probe/#").size() == 1; }, 60);
    seen = events.stop();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(states.size(), 1u);  // the reading waited for the broker
  EXPECT_EQ(seen, std::vector<std::string>{}) << r.err;  // the press did not
  EXPECT_NE(r.err.find("thermowatch: MQTT: 1 event (a remote's press) heard while the broker was away not sent: sent "
                       "late, an event would fire its automation late\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Mqtt, AnUnusableDeviceChoiceIsASettingsErrorWithItsReason) {
  const std::string rec = generate("one.ook", {"probe:21,1,5"});
  const std::pair<std::string, std::string> cases[] = {
      {"nexus:256", "THERMOWATCH_MQTT_DEVICES: '256' in 'nexus:256' is not an id of nexus, from 0 to 255"},
      {"ev1527:12,ev1527:x",
       "THERMOWATCH_MQTT_DEVICES: 'x' in 'ev1527:12,ev1527:x' is not an id of ev1527, from 0 to 1048575"},
      {"nexus,", "THERMOWATCH_MQTT_DEVICES: 'nexus,' is not a list of PROTOCOL or PROTOCOL:ID, as nexus:171,ev1527 "
                 "(or none)"},
      {"nexus:-1", "THERMOWATCH_MQTT_DEVICES: '-1' in 'nexus:-1' is not an id of nexus, from 0 to 255"},
  };
  auto settingsError = [&](const std::string& value) {
    RunOptions o = replay(rec);
    o.env.push_back({"PATH", fakePhpPath()});
    o.env.push_back({"THERMOWATCH_MQTT", "mqtt://broker"});
    o.env.push_back({"THERMOWATCH_MQTT_DEVICES", value});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.find("Pin GPIO") == std::string::npos) << r.out;
    return lines(r.err).empty() ? std::string() : lines(r.err).back();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(settingsError(c.first), "thermowatch: " + c.second);
  }
  // The probe and codecatch's remote are not among the devices, nor what
  // thermowatch cannot hear (an inverted line; rc-switch's protocol 1, heard
  // as ev1527); the reason lists those that are.
  for (const std::string protocol : {"probe", "remote", "weather", "rcswitch6", "rcswitch1"}) {
    SCOPED_TRACE(protocol);
    const std::string line = settingsError("nexus," + protocol);
    const std::string start = "thermowatch: THERMOWATCH_MQTT_DEVICES: '" + protocol + "' in 'nexus," + protocol +
                              "' is not a protocol thermowatch hears beside the probe (nexus, ev1527";
    EXPECT_EQ(line.substr(0, start.size()), start);
    EXPECT_EQ(line.back(), ')');
    EXPECT_EQ(line.find("rcswitch6"), line.find(protocol == "rcswitch6" ? "rcswitch6" : "\x01"));
  }
}

TEST_F(Mqtt, UnusableSettingsAreSettingsErrorsWithTheirReason) {
  const std::string rec = generate("one.ook", {"probe:21,1,5"});
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string err;
  };
  const Case cases[] = {
      {{{"THERMOWATCH_MQTT", "http://broker"}},
       "THERMOWATCH_MQTT: 'http://broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker:99999"}},
       "THERMOWATCH_MQTT: 'mqtt://broker:99999' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://me:secret@broker"}},
       "THERMOWATCH_MQTT: a password has no place in the URL: put it in the file THERMOWATCH_MQTT_PASSWORD_FILE names"},
      {{{"THERMOWATCH_MQTT", "mqtt://me@broker"}, {"THERMOWATCH_MQTT_PASSWORD_FILE", "/nonexistent/pw"}},
       "THERMOWATCH_MQTT_PASSWORD_FILE: cannot read '/nonexistent/pw': No such file or directory"},
      {{{"THERMOWATCH_MQTT", "mqtts://broker"}, {"THERMOWATCH_MQTT_CA", "/nonexistent/ca.pem"}},
       "THERMOWATCH_MQTT_CA: cannot read '/nonexistent/ca.pem': No such file or directory"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_CODES", "1,16"}},
       "THERMOWATCH_MQTT_CODES: '1,16' is not a list of probe codes from 0 to 15, as 1,5,9"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_EXPIRE_AFTER", "soon"}},
       "THERMOWATCH_MQTT_EXPIRE_AFTER: 'soon' is not a whole number of seconds from 1 to 31536000"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_DISCOVERY", "yes"}},
       "THERMOWATCH_MQTT_DISCOVERY: 'yes' is neither 0 (off) nor 1 (on)"},
      // A password is never echoed, whatever the URL's shape: all before
      // the last '@' after the scheme goes.
      {{{"THERMOWATCH_MQTT", "tcp://u:s3cr3t@broker:1883"}},
       "THERMOWATCH_MQTT: 'tcp://***@broker:1883' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "MQTT://u:s3cr3t@broker"}},
       "THERMOWATCH_MQTT: 'MQTT://***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt:/u:s3cr3t@broker"}},
       "THERMOWATCH_MQTT: 'mqtt:/***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtts//u:s3cr3t@broker"}},
       "THERMOWATCH_MQTT: 'mqtts//***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "ws://u:s3cr3t@broker/mqtt"}},
       "THERMOWATCH_MQTT: 'ws://***@broker/mqtt' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", " mqtt://u:s3cr3t@broker"}},
       "THERMOWATCH_MQTT: '\\x20mqtt://***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      // Stray bytes at an end are shown, never masked with the password.
      {{{"THERMOWATCH_MQTT", "mqtt://127.0.0.1:1883 "}},
       "THERMOWATCH_MQTT: 'mqtt://127.0.0.1:1883\\x20' is not mqtt://[USER@]HOST[:PORT] or "
       "mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://u:s3cr3t "}},
       "THERMOWATCH_MQTT: 'mqtt://u:***\\x20' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker:1883\r"}},
       "THERMOWATCH_MQTT: 'mqtt://broker:1883\\x0d' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "u:p@ss:s3cr3t@broker"}},
       "THERMOWATCH_MQTT: '***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "s3cr3t@broker"}},
       "THERMOWATCH_MQTT: '***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      // No '@': what follows a ':' that is not a port may be a password.
      {{{"THERMOWATCH_MQTT", "mqtts://thermowatch:s3cr3t"}},
       "THERMOWATCH_MQTT: 'mqtts://thermowatch:***' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://u:s3cr3t"}},
       "THERMOWATCH_MQTT: 'mqtt://u:***' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://u:s3cr3t/"}},
       "THERMOWATCH_MQTT: 'mqtt://u:***' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://[::1]:s3cr3t"}},
       "THERMOWATCH_MQTT: 'mqtt://[::1]:***' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "broker:1883:s3cr3t"}},
       "THERMOWATCH_MQTT: 'broker:***' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      // A control character is refused, and shown as \xHH, never raw.
      {{{"THERMOWATCH_MQTT", "mqtt://broker\n"}},
       "THERMOWATCH_MQTT: 'mqtt://broker\\x0a' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://bro\x1bker:1883"}},
       "THERMOWATCH_MQTT: 'mqtt://bro\\x1bker:1883' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://u:s3cr3t\n@broker"}},
       "THERMOWATCH_MQTT: 'mqtt://***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      // A user holding '@' is no user.
      {{{"THERMOWATCH_MQTT", "mqtt://u@@broker"}},
       "THERMOWATCH_MQTT: 'mqtt://***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      {{{"THERMOWATCH_MQTT", "mqtt://u@h@broker"}},
       "THERMOWATCH_MQTT: 'mqtt://***@broker' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]"},
      // A receiver's name with a control character: another topic level
      // and another name in the JSON; refused, and shown escaped.
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", "garage\r"}},
       "ENGINE_STATE_RECEIVER: 'garage\\x0d' holds a control character; give the receiver's name without it"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", "my\tgarage"}},
       "ENGINE_STATE_RECEIVER: 'my\\x09garage' holds a control character; give the receiver's name without it"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", "garage "}},
       "ENGINE_STATE_RECEIVER: 'garage\\x20' begins or ends with a blank; give the receiver's name without it"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", " garage"}},
       "ENGINE_STATE_RECEIVER: '\\x20garage' begins or ends with a blank; give the receiver's name without it"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", "  "}},
       "ENGINE_STATE_RECEIVER: '\\x20\\x20' is only blanks; give the receiver's name, or leave it unset for the host "
       "name"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", "\xef\xbb\xbfgarage"}},
       "ENGINE_STATE_RECEIVER: '\\xef\\xbb\\xbfgarage' begins with a byte-order mark (EF BB BF); give the receiver's "
       "name without it"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", "shed\xc2\x85"}},
       "ENGINE_STATE_RECEIVER: 'shed\\xc2\\x85' holds a control character; give the receiver's name without it"},
      // Every value a message quotes is shown escaped, never with a raw CR.
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_EXPIRE_AFTER", "900\r"}},
       "THERMOWATCH_MQTT_EXPIRE_AFTER: '900\\x0d' is not a whole number of seconds from 1 to 31536000"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_QUEUE", "10\r"}},
       "THERMOWATCH_MQTT_QUEUE: '10\\x0d' is not a number of readings from 1 to 1000000"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_CODES", "1,5\r"}},
       "THERMOWATCH_MQTT_CODES: '1,5\\x0d' is not a list of probe codes from 0 to 15, as 1,5,9"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_DISCOVERY", "1\r"}},
       "THERMOWATCH_MQTT_DISCOVERY: '1\\x0d' is neither 0 (off) nor 1 (on)"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_DEVICES", "nexus:171\r"}},
       "THERMOWATCH_MQTT_DEVICES: '171\\x0d' in 'nexus:171\\x0d' is not an id of nexus, from 0 to 255"},
      // Prefixes a broker would refuse the topics of, said at start.
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "house\tsensors"}},
       "THERMOWATCH_MQTT_PREFIX: 'house\\x09sensors' is not a topic prefix: it holds a control character"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "caf\xe9"}},
       "THERMOWATCH_MQTT_PREFIX: 'caf\\xe9' is not a topic prefix: it is not valid UTF-8"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "\xc0\xaf"}},
       "THERMOWATCH_MQTT_PREFIX: '\\xc0\\xaf' is not a topic prefix: it is not valid UTF-8"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "a\xc2\x85" "b"}},
       "THERMOWATCH_MQTT_PREFIX: 'a\\xc2\\x85b' is not a topic prefix: it holds a control character"},
      // Unicode noncharacters, which the broker refuses as it refuses a
      // control character.
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "\xef\xbf\xbf"}},
       "THERMOWATCH_MQTT_PREFIX: '\\xef\\xbf\\xbf' is not a topic prefix: it holds a Unicode noncharacter (U+FDD0 "
       "to U+FDEF, or one ending in FFFE or FFFF)"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "a/\xf4\x8f\xbf\xbe"}},
       "THERMOWATCH_MQTT_PREFIX: 'a/\\xf4\\x8f\\xbf\\xbe' is not a topic prefix: it holds a Unicode noncharacter "
       "(U+FDD0 to U+FDEF, or one ending in FFFE or FFFF)"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_DISCOVERY_PREFIX", "ha\xef\xb7\x90"}},
       "THERMOWATCH_MQTT_DISCOVERY_PREFIX: 'ha\\xef\\xb7\\x90' is not a topic prefix: it holds a Unicode noncharacter "
       "(U+FDD0 to U+FDEF, or one ending in FFFE or FFFF)"},
      // A receiver's name too long for the topics and the client id, with
      // the default prefixes.
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", std::string(65500, 'r')}},
       "ENGINE_STATE_RECEIVER: a name of 65500 bytes makes MQTT topics and the client id longer than MQTT's 65535 "
       "bytes (with the prefixes, at most 65393)"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"ENGINE_STATE_RECEIVER", std::string(70000, 'r')}},
       "ENGINE_STATE_RECEIVER: a name of 70000 bytes makes MQTT topics and the client id longer than MQTT's 65535 "
       "bytes (with the prefixes, at most 65393)"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "$SYS/x"}},
       "THERMOWATCH_MQTT_PREFIX: '$SYS/x' is not a topic prefix: it begins with '$' (the broker's own topics)"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "a//b"}},
       "THERMOWATCH_MQTT_PREFIX: 'a//b' is not a topic prefix: it has an empty level ('//')"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "a/"}},
       "THERMOWATCH_MQTT_PREFIX: 'a/' is not a topic prefix: it begins or ends with '/'"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", "a/+"}},
       "THERMOWATCH_MQTT_PREFIX: 'a/+' is not a topic prefix: it holds a wildcard ('+' or '#')"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_PREFIX", std::string(65500, 'p')},
        {"ENGINE_STATE_RECEIVER", "r"}},
       "THERMOWATCH_MQTT_PREFIX: '" + std::string(65500, 'p') +
           "' is not a topic prefix: it makes topics longer than MQTT's 65535 bytes"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_DISCOVERY_PREFIX", "/ha"}},
       "THERMOWATCH_MQTT_DISCOVERY_PREFIX: '/ha' is not a topic prefix: it begins or ends with '/'"},
      {{{"THERMOWATCH_MQTT", "mqtt://broker"}, {"THERMOWATCH_MQTT_DISCOVERY_PREFIX", "ha\x7f"}},
       "THERMOWATCH_MQTT_DISCOVERY_PREFIX: 'ha\\x7f' is not a topic prefix: it holds a control character"},
      // A password file or a CA that cannot serve.
      {{{"THERMOWATCH_MQTT", "mqtt://me@broker"}, {"THERMOWATCH_MQTT_PASSWORD_FILE", "EMPTY"}},
       "THERMOWATCH_MQTT_PASSWORD_FILE: 'EMPTY' holds no password on its first line"},
      {{{"THERMOWATCH_MQTT", "mqtt://me@broker"}, {"THERMOWATCH_MQTT_PASSWORD_FILE", "BLANKLINE"}},
       "THERMOWATCH_MQTT_PASSWORD_FILE: 'BLANKLINE' holds no password on its first line"},
      {{{"THERMOWATCH_MQTT", "mqtt://me@broker"}, {"THERMOWATCH_MQTT_PASSWORD_FILE", "FOLDER"}},
       "THERMOWATCH_MQTT_PASSWORD_FILE: 'FOLDER' is a folder, not a file"},
      {{{"THERMOWATCH_MQTT", "mqtts://broker"}, {"THERMOWATCH_MQTT_CA", "FOLDER"}},
       "THERMOWATCH_MQTT_CA: 'FOLDER' is a folder, not a file"},
      {{{"THERMOWATCH_MQTT", "mqtts://broker"}, {"THERMOWATCH_MQTT_CA", "EMPTY"}},
       "THERMOWATCH_MQTT_CA: 'EMPTY' holds no certificate (PEM, -----BEGIN CERTIFICATE-----)"},
      {{{"THERMOWATCH_MQTT", "mqtts://broker"}, {"THERMOWATCH_MQTT_CA", "BLANKLINE"}},
       "THERMOWATCH_MQTT_CA: 'BLANKLINE' holds no certificate (PEM, -----BEGIN CERTIFICATE-----)"},
  };
  // The files the cases name, by their stand-in names.
  const std::map<std::string, std::string> files{
      {"EMPTY", dir + "/empty"}, {"BLANKLINE", dir + "/blank-line"}, {"FOLDER", dir + "/folder"}};
  writeFile(files.at("EMPTY"), "");
  writeFile(files.at("BLANKLINE"), "\nsecond line\n");
  mkdir(files.at("FOLDER").c_str(), 0755);
  auto named = [&](std::string text) {
    for (const auto& f : files)
      for (std::size_t at; (at = text.find(f.first)) != std::string::npos;) text.replace(at, f.first.size(), f.second);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.substr(0, 120));
    RunOptions o = replay(rec);
    o.env.push_back({"PATH", fakePhpPath()});
    for (const auto& e : c.env) o.env.push_back({e.first, named(e.second)});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 2);
    ASSERT_FALSE(lines(r.err).empty());
    EXPECT_EQ(lines(r.err).back(), "thermowatch: " + named(c.err));
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
  }
}

// What a service manager hears on NOTIFY_SOCKET, each datagram with when it
// came, in seconds from the listening's start.
class Notifications {
 public:
  explicit Notifications(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  }
  ~Notifications() { close(fd_); }
  // The seconds until `text` came, or -1 if it did not within `seconds`.
  double waitFor(const std::string& text, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (at >= seconds) return -1;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      char buffer[256];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == text) return at;
    }
  }

 private:
  int fd_ = -1;
};

// Whether this machine lets the tests make network and mount namespaces (as
// root, or through user namespaces).
bool namespaces(const std::vector<std::string>& flags) {
  std::vector<std::string> argv{"unshare"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back("true");
  return installed("unshare") && run(argv).status == 0;
}

// The most memory a process has held so far, in kB: a message read and
// freed again still shows.
long peakRssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(Mqtt, ANameserverThatNeverAnswersDelaysNeitherListeningNorReadiness) {
  if (!namespaces({"-n", "-m"}) || !installed("ip")) GTEST_SKIP() << "no network and mount namespaces here";
  // In a network namespace of its own, the nameserver is an address routed
  // to the loopback, where nothing answers: each question waits 30 s, twice.
  const std::string resolv = dir + "/resolv.conf";
  writeFile(resolv, "nameserver 10.9.9.2\noptions timeout:30 attempts:2\n");
  const std::string sock = dir + "/notify";
  Notifications manager(sock);
  // Two frames on the real clock, as a service's line has them.
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("two.ook", {"--gap", "4000000", "high:300000", "probe:21,1,5", "probe:4,0,9",
                                                "high:1000000"})},
           {"GPIO_TIMING", "edge"},
           {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog},
           {"NOTIFY_SOCKET", sock},
           {"THERMOWATCH_MQTT", "mqtt://broker.example"},
           {"ENGINE_STATE_RECEIVER", "cellar"}};
  o.wrapper = {"unshare", "-n", "-m", "sh", "-c",
               "ip link set lo up && ip route add 10.9.9.0/24 dev lo && mount --bind " + resolv +
                   " /etc/resolv.conf && exec \"$0\" \"$@\""};
  // The name is unresolved for a minute: readiness comes long before.
  double ready = -1;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) { ready = manager.waitFor("READY=1", 20); });
  EXPECT_GE(ready, 0) << "no READY=1 while the name was unresolved\n" << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phpRuns(), 2) << r.err;  // both frames heard
  EXPECT_LT(r.seconds, 40) << r.err;
  EXPECT_NE(r.err.find("thermowatch: MQTT: never reached the broker mqtt://broker.example:1883\n"), std::string::npos)
      << r.err;
}

TEST_F(Mqtt, AnIpv6BrokerIsSaidWithItsBrackets) {
  // Nobody listens on the port: said at the first try or at the stop.
  const int port = freePort();
  RunOptions o = replay(generate("one.ook", {"probe:21,1,5"}));
  o.env.push_back({"PATH", fakePhpPath()});
  o.env.push_back({"THERMOWATCH_MQTT", "mqtt://[::1]:" + std::to_string(port)});
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the broker mqtt://[::1]:" + std::to_string(port)), std::string::npos) << r.err;
}

TEST_F(Mqtt, AReceiverNameOfAnyBytesGivesValidJson) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  struct Case {
    std::string name, topic, shown;
  };
  const Case cases[] = {
      {"caf\xc3\xa9", "caf__", "caf\xc3\xa9"},                         // UTF-8: as it is
      {"caf\xe9 \xff", "caf___", "caf\xef\xbf\xbd \xef\xbf\xbd"},    // Latin-1 and a stray byte: U+FFFD
      {"\xc0\xaf\xed\xa0\x80", "_____", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // overlong, surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    RunOptions o = receiver(generate("one.ook", {"probe:21,1,5"}), broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", c.name});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string state = "thermowatch/" + c.topic + "/probe/5";
    const auto states = retained(broker, state);
    ASSERT_EQ(states.count(state), 1u);
    EXPECT_NE(members(states.at(state)).find("receiver='" + c.shown + "'\n"), std::string::npos) << states.at(state);
    const std::string config = "homeassistant/sensor/" + c.topic + "/probe_5/config";
    const auto configs = retained(broker, config);
    ASSERT_EQ(configs.count(config), 1u);
    EXPECT_NE(members(configs.at(config)).find("\"name\":\"thermowatch " + c.shown + "\""), std::string::npos)
        << configs.at(config);
  }
}

TEST_F(Mqtt, ABrokersAclRefusalIsSaidOnceInMqtt5AndTheOtherReadingsGoOut) {
  // Anonymous clients read everything, and write the status and probe 5,
  // with or without discovery: probe 7 is refused. A refusal is said once
  // a kind of topic: a refused discovery config never hides the refused
  // readings; the readings refused are counted at the stop.
  struct Case {
    const char* name;
    std::string acl;
    std::vector<std::string> said;  // the lines of standard error, in order
  };
  const std::string refused = "thermowatch: MQTT: the broker BROKER refused a message on ";
  const Case cases[] = {
      {"discovery allowed",
       "topic read #\ntopic readwrite thermowatch/acl/status\ntopic readwrite thermowatch/acl/probe/5\n"
       "topic readwrite homeassistant/#\n",
       {refused + "thermowatch/acl/probe/7: Not authorized; such messages are dropped",
        "thermowatch: MQTT: 2 readings refused by the broker or too large for it, dropped",
        "thermowatch: the replayed recording has ended"}},
      {"discovery refused",
       "topic read #\ntopic readwrite thermowatch/acl/status\ntopic readwrite thermowatch/acl/probe/5\n",
       {refused + "homeassistant/sensor/acl/probe_5/config: Not authorized; such messages are dropped",
        refused + "thermowatch/acl/probe/7: Not authorized; such messages are dropped",
        "thermowatch: MQTT: 2 readings refused by the broker or too large for it, dropped",
        "thermowatch: the replayed recording has ended"}},
  };
  const std::string rec =
      generate("four.ook", {"--gap", "4000000", "probe:21,1,5", "probe:3,1,7", "probe:4,1,7", "probe:22,1,5"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caseDir = dir + "/" + std::string(c.name).substr(10);
    mkdir(caseDir.c_str(), 0755);
    writeFile(caseDir + "/acl", c.acl);
    Broker broker(caseDir, "allow_anonymous true\nacl_file " + caseDir + "/acl\n");
    ASSERT_TRUE(broker.start()) << broker.log();
    std::remove(phpLog.c_str());
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", "acl"});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(phpRuns(), 4);
    const auto states = retained(broker, "thermowatch/acl/probe/#");
    EXPECT_EQ(states.count("thermowatch/acl/probe/7"), 0u);
    ASSERT_EQ(states.count("thermowatch/acl/probe/5"), 1u);
    EXPECT_NE(states.at("thermowatch/acl/probe/5").find("\"temperature\":22"), std::string::npos)
        << states.at("thermowatch/acl/probe/5");
    std::vector<std::string> said;
    for (std::string line : c.said) {
      const std::size_t at = line.find("BROKER");
      if (at != std::string::npos) line.replace(at, 6, broker.url());
      said.push_back(line);
    }
    EXPECT_EQ(lines(r.err), said) << r.err;
  }
}

TEST_F(Mqtt, AMessageLargerThanTheBrokerTakesIsSaidAndDroppedAndTheQueueGoesOn) {
  // The broker takes packets of 128 bytes at most: the probe's reading (109
  // bytes with this receiver's name) fits, the Nexus sensor's (145) does
  // not; both are heard, the sensor first.
  Broker broker(dir, "allow_anonymous true\nmax_packet_size 128\n");
  ASSERT_TRUE(broker.start()) << broker.log();
  RunOptions o = receiver(
      generateParts("two.ook", {{"--repeat", "3", "high:100000", "nexus:171,3,-5.3,64"}, {"probe:21,1,5"}}), broker);
  o.env.push_back({"ENGINE_STATE_RECEIVER", "g"});
  o.env.push_back({"THERMOWATCH_MQTT_DISCOVERY", "0"});
  o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "nexus:171"});  // named: published at its first transmission
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto states = retained(broker, "thermowatch/g/#");
  EXPECT_EQ(states.count("thermowatch/g/probe/5"), 1u) << r.err;
  EXPECT_EQ(states.count("thermowatch/g/nexus/171_3"), 0u) << r.err;
  std::size_t said = 0;
  for (const std::string& line : lines(r.err))
    said += line.rfind("thermowatch: MQTT: cannot publish on thermowatch/g/nexus/171_3: ", 0) == 0 &&
            line.find("; such messages are dropped") != std::string::npos;
  EXPECT_EQ(said, 1u) << r.err;
  // The readings so dropped are counted, said at the stop.
  EXPECT_NE(r.err.find("thermowatch: MQTT: 1 reading refused by the broker or too large for it, dropped\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Mqtt, AHundredMegabytesOnHomeAssistantsStatusNeverReachTheReceiversMemory) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string big = dir + "/big";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string mb(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) out << mb;
  }
  RunOptions o = receiver(generate("one.ook", {"high:100000", "probe:21,1,5", "high:60000000"}), broker);
  o.env = {{"GPIO_REPLAY", o.env[0].second}, {"GPIO_TIMING", "edge"}, {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog}, {"THERMOWATCH_MQTT", broker.url()}, {"ENGINE_STATE_RECEIVER", "pi"}};
  o.timeoutSeconds = 120;
  const std::string config = "homeassistant/sensor/pi/probe_5/config";
  const std::string port = std::to_string(broker.port());
  // Home Assistant's "online" after the sensor's config is wiped: once the
  // sensor is announced again, all that came before has been dealt with.
  auto announcedAgain = [&] {
    run({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t", config, "-r", "-n"});
    run({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t", "homeassistant/status", "-m", "online"});
    return waitFor([&] { return retained(broker, config).count(config) == 1; }, 60);
  };
  // On the first connection, and on the library's reconnection after the
  // broker has restarted.
  long before[2] = {-1, -1}, after[2] = {-1, -1};
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first connection" : "reconnected");
      if (round == 1) {
        broker.stop();
        ASSERT_TRUE(broker.start()) << broker.log();
        // Reconnected and subscribed again.
        ASSERT_TRUE(announcedAgain());
      } else {
        ASSERT_TRUE(waitFor([&] { return retained(broker, config).count(config) == 1; }, 30));
      }
      before[round] = peakRssKb(pid);
      EXPECT_EQ(run({"mosquitto_pub", "-h", "127.0.0.1", "-p", port, "-t", "homeassistant/status", "-f", big}).status,
                0);
      EXPECT_TRUE(announcedAgain());
      after[round] = peakRssKb(pid);
    }
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_GT(before[round], 0);
    EXPECT_LT(after[round] - before[round], 20 * 1024)
        << "peak RSS from " << before[round] << " kB to " << after[round] << " kB";
  }
}

TEST_F(Mqtt, TwoReceiversOfOneNameAndPidDifferByTheirMachineIdAndATakenIdIsSaidOnce) {
  if (!namespaces({"-p", "-f", "-m"})) GTEST_SKIP() << "no pid and mount namespaces here";
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string rec = generate("one.ook", {"high:100000", "probe:21,1,5", "high:10000000"});
  struct Case {
    const char* name;
    std::string ids[2];  // each receiver's /etc/machine-id
    bool taken;
  };
  const Case cases[] = {
      {"two machines", {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}, false},
      {"one image copied", {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult results[2];
    auto receiverRun = [&](int i) {
      const std::string idFile = dir + "/machine-id-" + std::to_string(i);
      writeFile(idFile, c.ids[i] + "\n");
      RunOptions o;
      o.env = {{"GPIO_REPLAY", rec}, {"GPIO_TIMING", "edge"}, {"PATH", fakePhpPath()},
               {"THERMOWATCH_MQTT", broker.url()}, {"ENGINE_STATE_RECEIVER", "twins"}};
      // Each in a pid namespace of its own: one pid for both.
      o.wrapper = {"unshare", "-p", "-f", "-m", "sh", "-c", "mount --bind " + idFile + " /etc/machine-id && \"$0\" \"$@\""};
      results[i] = run({kThermowatch, "s.php", "0"}, o);
    };
    std::thread first(receiverRun, 0);
    receiverRun(1);
    first.join();
    std::size_t saidInAll = 0;
    for (const RunResult& r : results) {
      EXPECT_EQ(r.status, 0) << r.err;
      std::size_t said = 0;
      for (const std::string& line : lines(r.err))
        said += line.find("another client may be using this receiver's client id thermowatch-twins-") != std::string::npos;
      EXPECT_LE(said, 1u) << r.err;  // once, however often it is taken
      saidInAll += said;
      // After that line, the losses to the other client and the
      // connections that follow are counted, not said each time.
      bool after = false;
      std::size_t counts = 0;
      for (const std::string& line : lines(r.err)) {
        if (after) {
          EXPECT_EQ(line.find("lost the broker"), std::string::npos) << r.err;
          EXPECT_EQ(line.find("connected to the broker"), std::string::npos) << r.err;
          counts += line.find("closed the connection soon after it was made ") != std::string::npos &&
                    line.find(" more time") != std::string::npos;
        }
        after = after || line.find("another client may be using this receiver's client id") != std::string::npos ||
                line.find("another client took this receiver's client id") != std::string::npos;
      }
      EXPECT_LE(counts, 1u) << r.err;  // the stop's, within the first minute
    }
    EXPECT_EQ(saidInAll > 0, c.taken) << results[0].err << results[1].err;
    // The machine's id is in the client's.
    for (const std::string& id : c.ids)
      EXPECT_NE(broker.log().find("thermowatch-twins-" + id.substr(0, 12) + "-"), std::string::npos) << broker.log();
  }
}

TEST_F(Mqtt, ASecondReceiverOfOneNameIsWarnedThatAnotherUsesIt) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string warning = "thermowatch: MQTT: the broker " + broker.url() +
                              " already holds \"online\" on thermowatch/the_garage/status: another receiver may be "
                              "using the name 'the_garage' (its stop would show this one offline); give each "
                              "receiver its own ENGINE_STATE_RECEIVER";
  // On the real clock, timed by the recordings' edges: the first listens
  // for eight seconds, the second for three while the first is online.
  auto onTheRealClock = [&](const std::string& name, const std::vector<std::string>& parts) {
    RunOptions o = receiver(generate(name, parts), broker);
    o.env.erase(o.env.begin() + 1);  // the virtual clock
    o.env.push_back({"GPIO_TIMING", "edge"});
    return o;
  };
  RunResult second;
  const RunResult first =
      run({kThermowatch, "s.php", "0"}, onTheRealClock("long.ook", {"high:100000", "probe:21,1,5", "high:8000000"}),
          [&](int) {
            ASSERT_TRUE(waitFor([&] {
              const auto status = retained(broker, "thermowatch/the_garage/status");
              return status.count("thermowatch/the_garage/status") == 1 &&
                     status.at("thermowatch/the_garage/status") == "online";
            }, 30));
            // The same name, another process (another client id).
            second = run({kThermowatch, "s.php", "0"},
                         onTheRealClock("one.ook", {"high:100000", "probe:22,1,5", "high:3000000"}));
          });
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  std::size_t said = 0;
  for (const std::string& line : lines(second.err)) said += line == warning;
  EXPECT_EQ(said, 1u) << second.err;
  // The first found the status offline (none at all): no word.
  EXPECT_EQ(first.err.find("already holds"), std::string::npos) << first.err;
}

TEST_F(Mqtt, ASignalWhileTheReplaysEndStopsTheConnectionOnceAndTheFirstDecidesTheStatus) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  // The first reading is acknowledged; then the broker stops answering
  // (the first php run waits for it), and the second reading stays
  // unacknowledged: a stop waits its two seconds for it, then a second for
  // "offline", then closes the connection and joins the network thread.
  // The replay ends after the second php run and the pause (three
  // seconds), and SIGTERM comes then: two stops at once, the one a second
  // before or after the other on a busy machine.
  RunOptions o;
  o.env = {{"GPIO_REPLAY", generate("late.ook", {"high:300000", "probe:21,1,5", "high:6000000", "probe:22,1,5",
                                                 "high:1500000"})},
           {"GPIO_TIMING", "edge"},
           {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog},
           {"FAKE_PHP_GATE2", dir + "/gate2"},
           {"FAKE_PHP_GATE2_RUN", "1"},
           {"THERMOWATCH_MQTT", broker.url()},
           {"ENGINE_STATE_RECEIVER", "porch"}};
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    waitFor([&] { return retained(broker, "thermowatch/porch/probe/5").size() == 1; }, 30);
    broker.freeze();
    writeFile(dir + "/gate2", "");
    waitFor([&] { return phpRuns() == 2; }, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    kill(pid, SIGTERM);
  });
  broker.thaw();
  EXPECT_EQ(phpRuns(), 2);
  // Whichever stopped first decides: the replay's end (status 0) or the
  // signal; never both, never a crash.
  if (r.status == 0) {
    EXPECT_NE(r.err.find("thermowatch: the replayed recording has ended\n"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.err.find("the replayed recording has ended"), std::string::npos) << r.err;
  }
  std::size_t said = 0;
  for (const std::string& line : lines(r.err)) said += line == "thermowatch: MQTT: 1 reading not acknowledged by the broker at the stop (the one sent may still "
                  "arrive)";
  EXPECT_EQ(said, 1u) << r.err;  // one stop
}

// A broker of MQTT 3.1.1 only, on a loopback port: it refuses a CONNECT of
// another protocol level as such a broker does (a 3.1.1 CONNACK, return
// code 1, "unacceptable protocol version") and takes a 3.1.1 one,
// acknowledging what QoS 1 needs, and closes the connection once, after
// the first reading. It notes each CONNECT's level and each PUBLISH's topic.
class Mqtt311Broker {
 public:
  Mqtt311Broker() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    socklen_t length = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    listen(listener_, 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~Mqtt311Broker() {
    done_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::vector<int> levels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }
  std::vector<std::string> topics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return topics_;
  }

 private:
  static bool readAll(int fd, unsigned char* to, std::size_t n) {
    while (n > 0) {
      const ssize_t got = read(fd, to, n);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  void serve() {
    while (!done_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      client(fd);
      close(fd);
    }
  }
  void client(int fd) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (done_) return;
      if (poll(&p, 1, 100) != 1) continue;
      unsigned char head = 0;
      if (!readAll(fd, &head, 1)) return;
      std::size_t length = 0;
      for (int shift = 0;; shift += 7) {
        unsigned char b = 0;
        if (!readAll(fd, &b, 1)) return;
        length |= static_cast<std::size_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) break;
      }
      std::vector<unsigned char> body(length);
      if (length > 0 && !readAll(fd, body.data(), length)) return;
      auto answer = [&](std::vector<unsigned char> packet) {
        return write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
      };
      switch (head >> 4) {
        case 1: {  // CONNECT: 00 04 "MQTT" LEVEL ...
          const int level = body.size() > 6 ? body[6] : -1;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            levels_.push_back(level);
          }
          if (level != 4) {
            answer({0x20, 0x02, 0x00, 0x01});
            return;
          }
          answer({0x20, 0x02, 0x00, 0x00});
          break;
        }
        case 3: {  // PUBLISH: topic, then a message id at QoS 1
          if (body.size() < 2) return;
          const std::size_t topicLength = static_cast<std::size_t>(body[0] << 8 | body[1]);
          if (body.size() < 2 + topicLength) return;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            topics_.emplace_back(body.begin() + 2, body.begin() + 2 + static_cast<long>(topicLength));
          }
          if (((head >> 1) & 3) == 1 && body.size() >= 4 + topicLength)
            answer({0x40, 0x02, body[2 + topicLength], body[3 + topicLength]});
          // The first reading acknowledged, the connection is lost once.
          if (std::string(body.begin() + 2, body.begin() + 2 + static_cast<long>(topicLength)).find("/probe/") !=
                  std::string::npos &&
              !dropped_) {
            dropped_ = true;
            return;
          }
          break;
        }
        case 8:  // SUBSCRIBE: granted QoS 1
          if (body.size() >= 2) answer({0x90, 0x03, body[0], body[1], 0x01});
          break;
        case 12:  // PINGREQ
          answer({0xd0, 0x00});
          break;
        case 14:  // DISCONNECT
          return;
        default:
          break;
      }
    }
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  bool dropped_ = false;
  std::mutex mutex_;
  std::vector<int> levels_;
  std::vector<std::string> topics_;
  std::thread thread_;
};

TEST_F(Mqtt, ABrokerOfMqtt311OnlyIsAskedAgainIn311AndGetsTheReadings) {
  Mqtt311Broker broker;
  RunOptions o = replay(generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,9"}));
  o.env.push_back({"PATH", fakePhpPath()});
  o.env.push_back({"FAKE_PHP_LOG", phpLog});
  o.env.push_back({"THERMOWATCH_MQTT", "mqtt://127.0.0.1:" + std::to_string(broker.port())});
  o.env.push_back({"ENGINE_STATE_RECEIVER", "old"});
  o.env.push_back({"THERMOWATCH_MQTT_DISCOVERY", "0"});
  // The second php run waits until both readings are in.
  const std::string gate = dir + "/gate";
  o.env.push_back({"FAKE_PHP_GATE", gate});
  o.env.push_back({"FAKE_PHP_GATE_RUN", "2"});
  auto probes = [&] {
    std::vector<std::string> out;
    for (const std::string& t : broker.topics())
      if (t.find("/probe/") != std::string::npos) out.push_back(t);
    return out;
  };
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) {
    waitFor([&] { return probes().size() >= 2; }, 30);
    writeFile(gate, "");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // MQTT 5 first, then 3.1.1, and 3.1.1 again once the connection was lost.
  EXPECT_EQ(broker.levels(), (std::vector<int>{5, 4, 4})) << r.err;
  const std::vector<std::string> published = probes();
  const std::set<std::string> distinct(published.begin(), published.end());
  EXPECT_EQ(distinct, (std::set<std::string>{"thermowatch/old/probe/5", "thermowatch/old/probe/9"})) << r.err;
  EXPECT_NE(r.err.find("thermowatch: MQTT: the broker mqtt://127.0.0.1:" + std::to_string(broker.port()) +
                       " does not speak MQTT 5; connecting in MQTT 3.1.1, which says no refusal of a reading\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("refused the connection"), std::string::npos) << r.err;
}

TEST_F(Mqtt, AThreadThatCannotBeMadeLeavesTheReceiverListeningWithoutMqttAndSaysSo) {
  // A stack limit of 200 GB: every thread's stack is that large, and no
  // thread can be made (as under a low `ulimit -v`, which the sanitizers'
  // own reservations would not survive).
  if (run({"sh", "-c", "ulimit -s 200000000"}).status != 0) GTEST_SKIP() << "the stack limit cannot be raised here";
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  RunOptions o = receiver(generate("two.ook", {"--gap", "4000000", "probe:21,1,5", "probe:4,0,9"}), broker);
  o.wrapper = {"sh", "-c", "ulimit -s 200000000 && exec \"$0\" \"$@\""};
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phpRuns(), 2);  // every reading, as without MQTT
  EXPECT_NE(r.out.find("code sonde = 9\n"), std::string::npos) << r.out;
  const std::vector<std::string> said = lines(r.err);
  ASSERT_EQ(said.size(), 2u) << r.err;
  EXPECT_EQ(said[0].rfind("thermowatch: MQTT: cannot start ", 0), 0u) << r.err;
  EXPECT_NE(said[0].find("Resource temporarily unavailable; readings are not published, listening goes on"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(said[1], "thermowatch: the replayed recording has ended");
  EXPECT_TRUE(retained(broker, "thermowatch/#").empty());
}

TEST_F(Mqtt, ARefusedLoginSaysWhatThePasswordFileHoldsBeyondThePassword) {
  ASSERT_EQ(run({"mosquitto_passwd", "-c", "-b", dir + "/passwords", "probe", "right password"}).status, 0);
  Broker broker(dir, "allow_anonymous false\npassword_file " + dir + "/passwords\n");
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string rec = generate("one.ook", {"probe:21,1,5"});
  const std::string password = dir + "/password";
  const std::string refused = "thermowatch: MQTT: the broker " + broker.url() +
                              " refused the connection: Connection Refused: not authorised.";
  struct Case {
    const char* name;
    std::string file;
    std::string said;  // the line of the refusal; empty: connected
  };
  const Case cases[] = {
      {"a CR at the end of the line", "right password\r\n", ""},
      {"a byte-order mark", "\xef\xbb\xbfright password\n",
       refused + " (the password file '" + password +
           "' holds a byte-order mark (EF BB BF) at its start, sent as part of the password); listening goes on"},
      {"a trailing space, a CR and a second line", "right password \r\nsecond\n",
       refused + " (the password file '" + password +
           "' holds 1 blank (space or TAB) at its end, sent as part of the password, a CR at the end of its first "
           "line, not sent and more lines after the first, not read); listening goes on"},
      {"a wrong password alone", "wrong password\n", refused + "; listening goes on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(password, c.file);
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"THERMOWATCH_MQTT", broker.url("mqtt", "probe")});
    o.env.push_back({"THERMOWATCH_MQTT_PASSWORD_FILE", password});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.said.empty()) {
      EXPECT_EQ(r.err, "thermowatch: the replayed recording has ended\n");
    } else {
      const std::vector<std::string> said = lines(r.err);
      EXPECT_EQ(std::count(said.begin(), said.end(), c.said), 1) << r.err;
    }
  }
}

TEST_F(Mqtt, AnEventThatABrokerWhichStallsHeldPastThreeSecondsIsDroppedAndSaidAFreshOneGoesOut) {
  // The broker stops answering (SIGSTOP) while connected, after the first
  // reading is in: a press heard then waits for it, with nothing in flight
  // or behind a reading it took and has not acknowledged. It wakes more
  // than three seconds after the press: the press is dropped and said, the
  // readings go out, and a press heard once it answers again goes out.
  // On the virtual clock the recording waits while php runs: each php run
  // a gate holds is a point in the recording the test acts at.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> parts;
    int heldRun;  // the php run after the stale press, held until the broker has answered again
  };
  const Case cases[] = {
      // Each probe frame followed by the pause's silence (virtual time
      // moves on through the pause).
      {"nothing in flight",
       {{"probe:21,1,5", "high:4000000"},
        {"--repeat", "3", "ev1527:10863601"},
        {"high:1500000", "probe:22,1,7", "high:4000000"},
        {"--repeat", "3", "ev1527:10863602"}},
       2},
      {"behind a reading in flight",
       {{"--gap", "4000000", "probe:21,1,5", "probe:22,1,6", "high:4000000"},
        {"--repeat", "3", "ev1527:10863601"},
        {"high:1500000", "probe:23,1,7", "high:4000000"},
        {"--repeat", "3", "ev1527:10863602"}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caseDir = dir + "/" + std::to_string(c.heldRun);
    mkdir(caseDir.c_str(), 0755);
    Broker broker(caseDir);
    ASSERT_TRUE(broker.start()) << broker.log();
    std::remove(phpLog.c_str());
    Subscriber seen(broker, caseDir + "/seen.txt", "thermowatch/#");
    RunOptions o = receiver(generateParts("stall.ook", c.parts), broker);
    const std::string gate = caseDir + "/gate", gate2 = caseDir + "/gate2";
    o.env.push_back({"FAKE_PHP_GATE2", gate2});
    o.env.push_back({"FAKE_PHP_GATE2_RUN", "1"});
    o.env.push_back({"FAKE_PHP_GATE", gate});
    o.env.push_back({"FAKE_PHP_GATE_RUN", std::to_string(c.heldRun)});
    o.timeoutSeconds = 120;
    bool stateSeen = false;
    const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int) {
      ASSERT_TRUE(waitFor([&] { return retained(broker, "thermowatch/+/probe/5").size() == 1; }, 60));
      broker.freeze();
      writeFile(gate2, "");
      // The press has been heard once the run after it has begun; it is
      // then more than three seconds old when the broker wakes.
      ASSERT_TRUE(waitFor([&] { return phpRuns() == c.heldRun; }, 60));
      std::this_thread::sleep_for(std::chrono::milliseconds(4500));
      broker.thaw();
      stateSeen = waitFor([&] { return retained(broker, "thermowatch/+/probe/7").size() == 1; }, 60);
      writeFile(gate, "");
    });
    broker.thaw();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(stateSeen) << r.err;
    EXPECT_TRUE(waitFor([&] { return readFile(caseDir + "/seen.txt").find("\"data\":2") != std::string::npos; }, 30))
        << r.err;
    std::vector<std::string> events;
    for (const std::string& line : seen.stop())
      if (line.find("/ev1527/") != std::string::npos) events.push_back(line.substr(line.find("\"data\":"), 8));
    EXPECT_EQ(events, std::vector<std::string>{"\"data\":2"}) << r.err;
    const std::string said = "thermowatch: MQTT: 1 event (a remote's press) dropped, not taken by the broker " +
                             broker.url() +
                             " within 3 s of being heard: sent late, an event would fire its automation late";
    const std::vector<std::string> saidLines = lines(r.err);
    EXPECT_EQ(std::count(saidLines.begin(), saidLines.end(), said), 1) << r.err;
  }
}

TEST_F(Mqtt, ADeviceNotNamedIsAnnouncedOnceHeardOnTwoTransmissionsAndAtMost64AreKept) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  {
    SCOPED_TRACE("two transmissions");
    // A sensor heard twice, a second sensor once, a remote's key pressed
    // twice, another remote's once; each burst a transmission, a second and
    // a half of silence between them.
    const std::string rec = generateParts(
        "neighbours.ook", {{"--repeat", "3", "high:100000", "nexus:171,3,-5.3,64"},
                           {"--repeat", "3", "high:1500000", "nexus:12,1,21.5,50"},
                           {"--repeat", "3", "high:1500000", "ev1527:10863601"},
                           {"--repeat", "3", "high:1500000", "nexus:171,3,-5.1,64"},
                           {"--repeat", "3", "high:1500000", "ev1527:10863601"},
                           {"--repeat", "3", "high:1500000", "ev1527:5000001"},
                           {"high:1500000", "probe:21,1,5"}});
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", "range"});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> topics;
    for (const auto& c : retained(broker, "homeassistant/+/range/#")) topics.push_back(c.first);
    EXPECT_EQ(topics, (std::vector<std::string>{"homeassistant/binary_sensor/range/nexus_171_3_battery/config",
                                                "homeassistant/event/range/ev1527_678975/config",
                                                "homeassistant/sensor/range/nexus_171_3_humidity/config",
                                                "homeassistant/sensor/range/nexus_171_3_temperature/config",
                                                "homeassistant/sensor/range/probe_5/config"}));
    const auto states = retained(broker, "thermowatch/range/#");
    topics.clear();
    for (const auto& st : states) topics.push_back(st.first);
    EXPECT_EQ(topics, (std::vector<std::string>{"thermowatch/range/nexus/171_3", "thermowatch/range/probe/5",
                                                "thermowatch/range/status"}));
    ASSERT_EQ(states.count("thermowatch/range/nexus/171_3"), 1u);
    EXPECT_NE(states.at("thermowatch/range/nexus/171_3").find("\"temperature\":-5.1"), std::string::npos);
  }
  {
    SCOPED_TRACE("66 sensors");
    // 66 sensors, each heard on two transmissions, one after the other:
    // the 65th and the 66th make the first two, heard longest ago, go.
    std::vector<std::vector<std::string>> parts;
    for (int id = 1; id <= 66; ++id)
      for (int t = 0; t < 2; ++t)
        parts.push_back({"--repeat", "2", "high:1500000", "nexus:" + std::to_string(id) + ",1,20.5,50"});
    RunOptions o = receiver(generateParts("many.ook", parts), broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", "many"});
    o.env.push_back({"THERMOWATCH_MQTT_QUEUE", "5000"});
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> configs, states;
    for (const auto& c : retained(broker, "homeassistant/+/many/#")) configs.insert(c.first);
    for (const auto& st : retained(broker, "thermowatch/many/nexus/#")) states.insert(st.first);
    EXPECT_EQ(configs.size(), 64u * 3);
    EXPECT_EQ(states.size(), 64u);
    for (int id = 1; id <= 66; ++id) {
      SCOPED_TRACE(id);
      const std::string key = std::to_string(id) + "_1";
      EXPECT_EQ(states.count("thermowatch/many/nexus/" + key), id > 2 ? 1u : 0u);
      EXPECT_EQ(configs.count("homeassistant/sensor/many/nexus_" + key + "_temperature/config"), id > 2 ? 1u : 0u);
      EXPECT_EQ(configs.count("homeassistant/binary_sensor/many/nexus_" + key + "_battery/config"), id > 2 ? 1u : 0u);
    }
    EXPECT_EQ(lines(r.err),
              (std::vector<std::string>{
                  "thermowatch: MQTT: more than 64 devices heard beside the probe: nexus 1_1, heard longest ago, "
                  "forgotten, its Home Assistant configs and reading removed; name your own devices in "
                  "THERMOWATCH_MQTT_DEVICES",
                  "thermowatch: MQTT: 1 more device heard beside the probe forgotten, heard longest ago",
                  "thermowatch: the replayed recording has ended"}));
  }
}

TEST_F(Mqtt, HomeAssistantsOnlineReannouncesAtMostOnceInTenSeconds) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string config = "homeassistant/sensor/hall/probe_5/config";
  Subscriber seen(broker, dir + "/seen.txt", config);
  RunOptions o = receiver(generate("one.ook", {"high:100000", "probe:21,1,5", "high:60000000"}), broker);
  o.env = {{"GPIO_REPLAY", o.env[0].second}, {"GPIO_TIMING", "edge"}, {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog}, {"THERMOWATCH_MQTT", broker.url()}, {"ENGINE_STATE_RECEIVER", "hall"}};
  auto live = [&] {
    int n = 0;
    for (const std::string& line : lines(readFile(dir + "/seen.txt"))) n += line.rfind("0 " + config + " ", 0) == 0;
    return n;
  };
  int first = -1;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    ASSERT_TRUE(waitFor([&] { return live() == 1; }, 30));
    // Ten seconds after the connection (at least: a later start only
    // makes it more), fifty "online" in a row: one announce at once, and
    // one more ten seconds later, for all fifty.
    std::this_thread::sleep_for(std::chrono::milliseconds(10500));
    EXPECT_EQ(run({"sh", "-c",
                   "yes online | head -n 50 | mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                       " -t homeassistant/status -l"})
                  .status,
              0);
    EXPECT_TRUE(waitFor([&] { return live() >= 2; }, 30));
    first = live();
    EXPECT_TRUE(waitFor([&] { return live() >= 3; }, 40));
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  seen.stop();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(live(), 3) << readFile(dir + "/seen.txt");
}

TEST_F(Mqtt, ABrokerThatLostItsRetainedMessagesGetsTheLastReadingsBackWithTheConfigs) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  // A probe and a sensor named by its id, then a minute of silence, on the
  // real clock: the broker restarts without its retained messages meanwhile.
  RunOptions o = receiver(generateParts("lost.ook", {{"--repeat", "3", "high:100000", "nexus:171,3,-5.3,64"},
                                                     {"high:1500000", "probe:21,1,5", "high:60000000"}}),
                          broker);
  o.env = {{"GPIO_REPLAY", o.env[0].second}, {"GPIO_TIMING", "edge"},  {"PATH", fakePhpPath()},
           {"FAKE_PHP_LOG", phpLog},         {"THERMOWATCH_MQTT", broker.url()}, {"ENGINE_STATE_RECEIVER", "cellar"},
           {"THERMOWATCH_MQTT_DEVICES", "nexus:171"}};
  const std::vector<std::string> wanted{"homeassistant/binary_sensor/cellar/nexus_171_3_battery/config",
                                        "homeassistant/sensor/cellar/nexus_171_3_humidity/config",
                                        "homeassistant/sensor/cellar/nexus_171_3_temperature/config",
                                        "homeassistant/sensor/cellar/probe_5/config",
                                        "thermowatch/cellar/nexus/171_3",
                                        "thermowatch/cellar/probe/5",
                                        "thermowatch/cellar/status"};
  auto topics = [&] {
    std::vector<std::string> out;
    for (const std::string filter : {"homeassistant/+/cellar/#", "thermowatch/cellar/#"})
      for (const auto& m : retained(broker, filter)) out.push_back(m.first);
    return out;
  };
  std::map<std::string, std::string> before, after;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    ASSERT_TRUE(waitFor([&] { return topics() == wanted; }, 30)) << ::testing::PrintToString(topics());
    before = retained(broker, "thermowatch/cellar/#");
    broker.stop();
    std::remove((dir + "/mosquitto.db").c_str());
    ASSERT_TRUE(broker.start()) << broker.log();
    EXPECT_TRUE(waitFor([&] { return topics() == wanted; }, 60)) << ::testing::PrintToString(topics());
    after = retained(broker, "thermowatch/cellar/#");
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(after, before);  // the same readings, their time included
}

TEST_F(Mqtt, AReceiverRenamedRemovesWhatItPublishedUnderItsOldNameAndKeepsTheRest) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  // The service's state directory, kept from one run to the next.
  const std::string state = dir + "/state";
  mkdir(state.c_str(), 0700);
  const std::string rec = generateParts("two.ook", {{"--repeat", "3", "high:100000", "nexus:171,3,-5.3,64"},
                                                    {"high:1500000", "probe:21,1,5"}});
  auto topics = [&](const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& filter : {"homeassistant/+/" + name + "/#", "thermowatch/" + name + "/#"})
      for (const auto& m : retained(broker, filter)) out.push_back(m.first);
    return out;
  };
  auto runAs = [&](const std::string& name, bool withState) {
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", name});
    o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "nexus:171"});
    if (withState) o.env.push_back({"STATE_DIRECTORY", state});
    return run({kThermowatch, "s.php", "0"}, o);
  };
  const std::vector<std::string> all{"homeassistant/binary_sensor/NAME/nexus_171_3_battery/config",
                                     "homeassistant/sensor/NAME/nexus_171_3_humidity/config",
                                     "homeassistant/sensor/NAME/nexus_171_3_temperature/config",
                                     "homeassistant/sensor/NAME/probe_5/config",
                                     "thermowatch/NAME/nexus/171_3",
                                     "thermowatch/NAME/probe/5",
                                     "thermowatch/NAME/status"};
  auto named = [&](const std::string& name) {
    std::vector<std::string> out;
    for (std::string t : all) out.push_back(t.replace(t.find("NAME"), 4, name));
    return out;
  };
  const RunResult garage = runAs("garage", true);
  EXPECT_EQ(garage.status, 0) << garage.err;
  ASSERT_EQ(topics("garage"), named("garage"));
  // Run again under its own name: nothing of it goes.
  const RunResult again = runAs("garage", true);
  EXPECT_EQ(again.err, "thermowatch: the replayed recording has ended\n");
  EXPECT_EQ(topics("garage"), named("garage"));
  // Renamed: all it published as "garage" goes, said once.
  const RunResult shed = runAs("shed", true);
  EXPECT_EQ(shed.status, 0) << shed.err;
  EXPECT_EQ(topics("shed"), named("shed"));
  EXPECT_EQ(topics("garage"), std::vector<std::string>{});
  EXPECT_EQ(shed.err, "thermowatch: MQTT: removing from the broker " + broker.url() +
                          " the 7 retained topics this receiver published under another name or prefix "
                          "(homeassistant/binary_sensor/garage/nexus_171_3_battery/config, ...)\n"
                          "thermowatch: the replayed recording has ended\n");
  // Another receiver named "shed" since (its status retained "online"):
  // renamed again, this one keeps what it published as "shed", and says so.
  ASSERT_EQ(run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                 "thermowatch/shed/status", "-r", "-m", "online"})
                .status,
            0);
  const RunResult barn = runAs("barn", true);
  EXPECT_EQ(barn.status, 0) << barn.err;
  EXPECT_EQ(topics("shed"), named("shed"));
  EXPECT_EQ(topics("barn"), named("barn"));
  EXPECT_EQ(barn.err, "thermowatch: MQTT: the broker " + broker.url() +
                          " holds \"online\" on thermowatch/shed/status, a name this receiver published under "
                          "before: another receiver uses it now, so the 7 retained topics published under it are "
                          "kept\n"
                          "thermowatch: the replayed recording has ended\n");
  // Without a state directory (run by hand) nothing is kept, nothing removed.
  EXPECT_EQ(runAs("attic", false).status, 0);
  EXPECT_EQ(runAs("loft", false).status, 0);
  EXPECT_EQ(topics("attic"), named("attic"));
}

TEST_F(Mqtt, TheStateFileRemovesOnlyTopicsUnderTheReceiversPrefixesAndDropsLinesThatAreNone) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string state = dir + "/state";
  mkdir(state.c_str(), 0700);
  auto pub = [&](const std::string& topic, const std::string& payload) {
    ASSERT_EQ(run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", topic, "-r", "-m",
                   payload})
                  .status,
              0);
  };
  pub("other/app/state", "theirs");
  pub("thermowatch/old/status", "offline");
  pub("thermowatch/old/probe/5", "{}");
  // Another application's topic, a wildcard, a filter, a line saved with a
  // CR, and one topic this receiver did publish under its old name.
  writeFile(state + "/mqtt-retained-topics", "# the retained MQTT topics thermowatch published on " + broker.url() +
                                                 "\nother/app/state\n#\na/+/b\nthermowatch/old/probe/5\r\n"
                                                 "thermowatch/old/status\n");
  RunOptions o = receiver(generate("one.ook", {"high:100000", "probe:21,1,5"}), broker);
  o.env.push_back({"ENGINE_STATE_RECEIVER", "garage"});
  o.env.push_back({"STATE_DIRECTORY", state});
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "thermowatch: MQTT: '" + state +
                       "/mqtt-retained-topics' held 4 lines that are no retained topic this receiver published "
                       "under its prefixes ('other/app/state', '#', 'a/+/b', ...): dropped from it, removed from no "
                       "broker\n"
                       "thermowatch: MQTT: removing from the broker " + broker.url() +
                       " the 1 retained topic this receiver published under another name or prefix "
                       "(thermowatch/old/status)\n"
                       "thermowatch: the replayed recording has ended\n");
  const auto left = retained(broker, "#");
  EXPECT_EQ(left.count("other/app/state"), 1u);
  EXPECT_EQ(left.count("thermowatch/old/probe/5"), 1u);  // its line was no topic: never removed
  EXPECT_EQ(left.count("thermowatch/old/status"), 0u);
  EXPECT_EQ(left.count("thermowatch/garage/probe/5"), 1u);
  const std::string file = readFile(state + "/mqtt-retained-topics");
  for (const char* gone : {"other/app", "\n#\n", "a/+/b", "\r", "thermowatch/old"})
    EXPECT_EQ(file.find(gone), std::string::npos) << gone << "\n" << file;
  EXPECT_NE(file.find("\nthermowatch/garage/probe/5\n"), std::string::npos) << file;
  // Run again: nothing more to say.
  EXPECT_EQ(run({kThermowatch, "s.php", "0"}, o).err, "thermowatch: the replayed recording has ended\n");
  EXPECT_EQ(retained(broker, "other/#").count("other/app/state"), 1u);
}

TEST_F(Mqtt, TheBoundOnDevicesHoldsAcrossRestartsAndAnAnnouncedSensorIsPublishedAtItsFirstReading) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string state = dir + "/state";
  mkdir(state.c_str(), 0700);
  auto runOn = [&](const std::string& name, const std::vector<std::vector<std::string>>& parts) {
    RunOptions o = receiver(generateParts(name, parts), broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", "many"});
    o.env.push_back({"THERMOWATCH_MQTT_QUEUE", "5000"});
    o.env.push_back({"STATE_DIRECTORY", state});
    return run({kThermowatch, "s.php", "0"}, o);
  };
  {
    SCOPED_TRACE("three runs of 70 new sensors each");
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      std::vector<std::vector<std::string>> parts;
      for (int id = round * 80 + 1; id <= round * 80 + 70; ++id)
        for (int t = 0; t < 2; ++t)
          parts.push_back({"--repeat", "2", "high:1500000", "nexus:" + std::to_string(id) + ",1,20.5,50"});
      const RunResult r = runOn("many" + std::to_string(round) + ".ook", parts);
      EXPECT_EQ(r.status, 0) << r.err;
      std::set<std::string> configs, states;
      for (const auto& c : retained(broker, "homeassistant/+/many/#")) configs.insert(c.first);
      for (const auto& st : retained(broker, "thermowatch/many/nexus/#")) states.insert(st.first);
      EXPECT_EQ(configs.size(), 64u * 3);
      EXPECT_EQ(states.size(), 64u);
      // The 64 heard last are kept: this run's sensors 7 to 70.
      for (int id = round * 80 + 7; id <= round * 80 + 70; ++id)
        EXPECT_EQ(states.count("thermowatch/many/nexus/" + std::to_string(id) + "_1"), 1u) << id;
      int recorded = 0;
      for (const std::string& line : lines(readFile(state + "/mqtt-retained-topics")))
        recorded += line.rfind("#device\tthermowatch/many/nexus/", 0) == 0;
      EXPECT_EQ(recorded, 64);
    }
  }
  {
    SCOPED_TRACE("a sensor announced, heard once after a restart");
    const RunResult first = runOn("twice.ook", {{"--repeat", "2", "high:1500000", "nexus:250,1,20.5,50"},
                                               {"--repeat", "2", "high:1500000", "nexus:250,1,20.5,50"}});
    EXPECT_EQ(first.status, 0) << first.err;
    const RunResult second = runOn("once.ook", {{"--repeat", "2", "high:1500000", "nexus:250,1,-3.5,40"}});
    EXPECT_EQ(second.status, 0) << second.err;
    const auto states = retained(broker, "thermowatch/many/nexus/250_1");
    ASSERT_EQ(states.count("thermowatch/many/nexus/250_1"), 1u);
    EXPECT_NE(states.at("thermowatch/many/nexus/250_1").find("\"temperature\":-3.5"), std::string::npos)
        << states.at("thermowatch/many/nexus/250_1");
  }
}

TEST_F(Mqtt, WhatTheSettingsNoLongerPublishIsRemovedFromTheBrokerAndSaid) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string state = dir + "/state";
  mkdir(state.c_str(), 0700);
  const std::string rec = generateParts("two.ook", {{"--repeat", "3", "high:100000", "nexus:9,1,-5.3,64"},
                                                    {"high:1500000", "probe:21,1,5"}});
  auto runWith = [&](const std::vector<std::pair<std::string, std::string>>& env) {
    RunOptions o = receiver(rec, broker);
    o.env.push_back({"ENGINE_STATE_RECEIVER", "hall"});
    o.env.push_back({"THERMOWATCH_MQTT_DEVICES", "nexus:9"});
    o.env.push_back({"STATE_DIRECTORY", state});
    for (const auto& e : env) o.env.push_back(e);
    return run({kThermowatch, "s.php", "0"}, o);
  };
  auto topics = [&] {
    std::vector<std::string> out;
    for (const std::string filter : {"homeassistant/+/hall/#", "thermowatch/hall/#"})
      for (const auto& m : retained(broker, filter)) out.push_back(m.first);
    return out;
  };
  const std::vector<std::string> configs{"homeassistant/binary_sensor/hall/nexus_9_1_battery/config",
                                         "homeassistant/sensor/hall/nexus_9_1_humidity/config",
                                         "homeassistant/sensor/hall/nexus_9_1_temperature/config",
                                         "homeassistant/sensor/hall/probe_5/config"};
  const std::vector<std::string> states{"thermowatch/hall/nexus/9_1", "thermowatch/hall/probe/5",
                                        "thermowatch/hall/status"};
  std::vector<std::string> all = configs;
  all.insert(all.end(), states.begin(), states.end());
  const std::string end = "thermowatch: the replayed recording has ended\n";
  const RunResult first = runWith({});
  EXPECT_EQ(first.err, end);
  ASSERT_EQ(topics(), all);
  {
    SCOPED_TRACE("discovery turned off: every config goes");
    const RunResult r = runWith({{"THERMOWATCH_MQTT_DISCOVERY", "0"}});
    EXPECT_EQ(r.err, "thermowatch: MQTT: removing from the broker " + broker.url() +
                         " the 4 retained topics this receiver published before and no longer publishes under its "
                         "settings (homeassistant/binary_sensor/hall/nexus_9_1_battery/config, ...)\n" + end);
    EXPECT_EQ(topics(), states);
  }
  {
    SCOPED_TRACE("on again: announced again, nothing removed");
    const RunResult r = runWith({});
    EXPECT_EQ(r.err, end);
    EXPECT_EQ(topics(), all);
  }
  {
    SCOPED_TRACE("another code, no device: the probe's and the sensor's topics go, the status stays");
    const RunResult r = runWith({{"THERMOWATCH_MQTT_CODES", "1"}, {"THERMOWATCH_MQTT_DEVICES", "none"}});
    EXPECT_EQ(r.err, "thermowatch: MQTT: removing from the broker " + broker.url() +
                         " the 6 retained topics this receiver published before and no longer publishes under its "
                         "settings (homeassistant/binary_sensor/hall/nexus_9_1_battery/config, ...)\n" + end);
    EXPECT_EQ(topics(), std::vector<std::string>{"thermowatch/hall/status"});
    // Nothing left to remove: the next run says nothing.
    EXPECT_EQ(runWith({{"THERMOWATCH_MQTT_CODES", "1"}, {"THERMOWATCH_MQTT_DEVICES", "none"}}).err, end);
  }
}

TEST_F(Mqtt, AReadingOlderThanItsExpiryIsNotSentAgainToABrokerThatLostIt) {
  Broker broker(dir);
  ASSERT_TRUE(broker.start()) << broker.log();
  // Probe 5, then 18 s later probe 6, on the real clock, with an expiry of
  // 15 s: when the broker comes back without its retained messages, probe
  // 6's reading is fresh and sent again, probe 5's expired and not (it was
  // sent before probe 6's at the connection: once 6's is there, 5's would be).
  RunOptions o = receiver(generate("two.ook", {"high:100000", "probe:21,1,5", "high:18000000", "probe:22,1,6",
                                               "high:60000000"}),
                          broker);
  o.env = {{"GPIO_REPLAY", o.env[0].second},   {"GPIO_TIMING", "edge"},
           {"PATH", fakePhpPath()},            {"FAKE_PHP_LOG", phpLog},
           {"THERMOWATCH_MQTT", broker.url()}, {"ENGINE_STATE_RECEIVER", "porch"},
           {"THERMOWATCH_MQTT_EXPIRE_AFTER", "15"}};
  std::map<std::string, std::string> after;
  const RunResult r = run({kThermowatch, "s.php", "0"}, o, [&](int pid) {
    ASSERT_TRUE(waitFor([&] { return retained(broker, "thermowatch/porch/probe/#").size() == 2; }, 60));
    broker.stop();
    std::remove((dir + "/mosquitto.db").c_str());
    ASSERT_TRUE(broker.start()) << broker.log();
    EXPECT_TRUE(waitFor([&] { return retained(broker, "thermowatch/porch/probe/6").size() == 1; }, 60));
    after = retained(broker, "thermowatch/porch/probe/#");
    kill(pid, SIGTERM);
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(after.count("thermowatch/porch/probe/6"), 1u);
  EXPECT_EQ(after.count("thermowatch/porch/probe/5"), 0u) << ::testing::PrintToString(after);
}

TEST_F(Mqtt, WhatIsLeftOrDroppedIsCountedAsWhatItIsReadingsOrRemovals) {
  // No broker on the port: nothing is ever sent.
  const int port = freePort();
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
  const std::string state = dir + "/state";
  mkdir(state.c_str(), 0700);
  auto runWith = [&](std::vector<std::pair<std::string, std::string>> env) {
    RunOptions o = replay(generate("one.ook", {"high:100000", "probe:21,1,5"}));
    o.env.push_back({"PATH", fakePhpPath()});
    o.env.push_back({"FAKE_PHP_LOG", phpLog});
    o.env.push_back({"THERMOWATCH_MQTT", url});
    o.env.push_back({"ENGINE_STATE_RECEIVER", "hall"});
    for (auto& e : env) o.env.push_back(e);
    return run({kThermowatch, "s.php", "0"}, o);
  };
  {
    SCOPED_TRACE("a reading never sent");
    const RunResult r = runWith({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("thermowatch: MQTT: 1 reading not sent: no connection to the broker at the stop\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("acknowledged"), std::string::npos) << r.err;
  }
  {
    SCOPED_TRACE("removals of devices forgotten, past a queue of 3");
    // A record of 66 sensors announced: the two heard longest ago are
    // forgotten at the start, their 3 configs and state each to be removed.
    std::string record = "# the retained MQTT topics thermowatch published on " + url + "\n";
    const long now = static_cast<long>(std::time(nullptr));
    for (int id = 1; id <= 66; ++id) {
      const std::string key = std::to_string(id) + "_1", topic = "thermowatch/hall/nexus/" + key;
      record += "#device\t" + topic + "\t" + std::to_string(now - 1000 + id) + "\t1\tnexus\t" + std::to_string(id) +
                "\tnexus " + key + "\n";
      for (const std::string& c : {"sensor/hall/nexus_" + key + "_temperature", "sensor/hall/nexus_" + key + "_humidity",
                                   "binary_sensor/hall/nexus_" + key + "_battery"})
        record += "#config\t" + topic + "\thomeassistant/" + c + "/config\t{}\n";
    }
    writeFile(state + "/mqtt-retained-topics", record);
    const RunResult r = runWith({{"STATE_DIRECTORY", state}, {"THERMOWATCH_MQTT_QUEUE", "3"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // 8 removals queued, 3 held; the reading takes the place of one more.
    for (const char* line :
         {"thermowatch: MQTT: more than 64 devices heard beside the probe: nexus 1_1, heard longest ago, forgotten, "
          "its Home Assistant configs and reading removed; name your own devices in THERMOWATCH_MQTT_DEVICES\n",
          "thermowatch: MQTT: 1 more device heard beside the probe forgotten, heard longest ago\n",
          "thermowatch: MQTT: 6 removals of retained topics dropped from the full queue (the queue holds 3): kept in "
          "the state file, tried again at the next start\n",
          "thermowatch: MQTT: 1 reading and 2 removals of retained topics not sent: no connection to the broker at "
          "the stop: kept in the state file, tried again at the next start\n"})
      EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    EXPECT_EQ(r.err.find("readings dropped"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("broker was away"), std::string::npos) << r.err;
    // The record keeps the 64 devices, not the two forgotten.
    int devices = 0;
    for (const std::string& line : lines(readFile(state + "/mqtt-retained-topics")))
      devices += line.rfind("#device\t", 0) == 0;
    EXPECT_EQ(devices, 64);
  }
}

TEST_F(Mqtt, ARemovalTheBrokerRefusesIsSaidAsARemovalAndKeptForTheNextStart) {
  // The receiver may write its status and probe 5, not probe 3, which its
  // record lists from a run with THERMOWATCH_MQTT_CODES unset.
  writeFile(dir + "/acl", "topic read #\ntopic readwrite thermowatch/acl/status\ntopic readwrite thermowatch/acl/probe/5\n");
  Broker broker(dir, "allow_anonymous true\nacl_file " + dir + "/acl\n");
  ASSERT_TRUE(broker.start()) << broker.log();
  const std::string state = dir + "/state";
  mkdir(state.c_str(), 0700);
  writeFile(state + "/mqtt-retained-topics", "# the retained MQTT topics thermowatch published on " + broker.url() +
                                                 "\n# under thermowatch\nthermowatch/acl/probe/3\n");
  RunOptions o = receiver(generate("one.ook", {"high:100000", "probe:21,1,5"}), broker);
  o.env.push_back({"ENGINE_STATE_RECEIVER", "acl"});
  o.env.push_back({"THERMOWATCH_MQTT_CODES", "5"});
  o.env.push_back({"THERMOWATCH_MQTT_DISCOVERY", "0"});
  o.env.push_back({"STATE_DIRECTORY", state});
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.err),
            (std::vector<std::string>{
                "thermowatch: MQTT: removing from the broker " + broker.url() +
                    " the 1 retained topic this receiver published before and no longer publishes under its "
                    "settings (thermowatch/acl/probe/3)",
                "thermowatch: MQTT: the broker " + broker.url() +
                    " refused a message on thermowatch/acl/probe/3: Not authorized; such messages are dropped",
                "thermowatch: MQTT: 1 removal of retained topics refused by the broker: kept in the state file, tried "
                "again at the next start",
                "thermowatch: the replayed recording has ended"}));
  EXPECT_NE(readFile(state + "/mqtt-retained-topics").find("\nthermowatch/acl/probe/3\n"), std::string::npos);
}

}  // namespace
