// thermowatch on MQTT, against Debian's mosquitto started by each test on a
// loopback port of its own, with its own configuration and persistence in
// a scratch folder, stopped whatever happens; mosquitto_sub reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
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
    if (run({kThermowatch, "--help"}).out.find("THERMOWATCH_MQTT") == std::string::npos)
      GTEST_SKIP() << "thermowatch built without MQTT";
  }
  std::string phpLog = dir + "/php.log";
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
  const RunResult r = run({kThermowatch, "s.php", "0"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(phpRuns(), 3);  // the script gets every reading, as without MQTT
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
      {"a reading in flight", true, {8, 1, 2, 3, 4}, "1", {"1", "4", "8"},
       "2 readings dropped while the broker was away, the oldest first (the queue holds 1)"},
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
  const auto states = retained(broker, "thermowatch/#",
                               {"--cafile", ca, "-u", "probe", "-P", "right password", "-p", std::to_string(broker.port())});
  EXPECT_EQ(states.count("thermowatch/right/probe/4"), 1u);
  EXPECT_EQ(states.count("thermowatch/wrong/probe/4"), 0u);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunOptions o = replay(rec);
    o.env.push_back({"PATH", fakePhpPath()});
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    const RunResult r = run({kThermowatch, "s.php", "0"}, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err).back(), "thermowatch: " + c.err);
  }
}

}  // namespace
