#include "bench/mqtt_figures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "bench/bench_support.h"
#include "bench/loopback_port.h"

namespace bench {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The script thermowatch is given: a file it can read (it checks at start),
// which the stand-in php never reads.
std::string standInScript() { return scratchFile("s.php", "<?php // stand-in: php here is tests/fake-php\n"); }

// The RSS thermowatch had at its last php run, as the stand-in php records it.
long lastParentRss(const std::string& phpLog) {
  long rss = 0;
  std::istringstream in(slurp(phpLog));
  std::string word;
  while (in >> word)
    if (word == "parent") in >> rss;
  return rss;
}

// The receiver on `frames` probe frames 4 s apart (an hour is 900), on the
// virtual clock, with no broker to be had.
long rssWithBrokerAway(const std::string& bin, const std::string& fakePhp, int frames, int port) {
  std::vector<std::string> argv{bin + "/pulsegen", "--gap", "4000000"};
  for (int k = 0; k < frames; ++k) argv.push_back("probe:" + std::to_string(k % 128) + ",1," + std::to_string(k % 16));
  const std::string rec = scratchFile("away-" + std::to_string(frames) + ".ook", runForOutput(argv));
  const std::string log = scratchFile("away-" + std::to_string(frames) + ".php", "");
  const pid_t tw = startProgram({bin + "/thermowatch", standInScript(), "0"}, "/dev/null",
                         {"GPIO_REPLAY=" + rec, "GPIO_REPLAY_CLOCK=virtual", "PATH=" + fakePhp + ":/usr/bin:/bin",
                          "FAKE_PHP_LOG=" + log, "FAKE_PHP_PARENT=1",
                          "THERMOWATCH_MQTT=mqtt://127.0.0.1:" + std::to_string(port), "ENGINE_STATE_RECEIVER=bench"});
  waitProgram(tw);
  return lastParentRss(log);
}

}  // namespace

MqttFigures measureMqtt(const std::string& folder, const std::string& fakePhp) {
  MqttFigures f;
  const std::string bin = programsFolder(folder + "/thermowatch");
  if (!haveProgram("mosquitto") || !haveProgram("mosquitto_sub")) {
    f.why = "mosquitto is not installed";
    return f;
  }
  const std::string help = runForOutput({bin + "/thermowatch", "--help"});
  if (help.find("THERMOWATCH_MQTT") == std::string::npos) {
    f.why = "thermowatch was built without MQTT";
    return f;
  }
  const int port = freePort();
  const std::string dir = scratchDir();
  const std::string conf = scratchFile("mosquitto.conf", "listener " + std::to_string(port) +
                                                             " 127.0.0.1\nallow_anonymous true\n" +
                                                             (geteuid() == 0 ? "user root\n" : ""));
  const pid_t broker = startProgram({"mosquitto", "-c", conf}, "/dev/null");
  for (int k = 0; k < 200 && !accepting(port); ++k) usleep(50000);

  // 100 readings, php taking 50 ms each (a reading every 50 ms is far
  // faster than any probe sends): decoded to received, by the payload's
  // time (taken when the frame was decoded) against the subscriber's clock.
  const std::string seen = dir + "/seen.txt";
  const pid_t sub = startProgram({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t",
                           "thermowatch/+/probe/#", "-q", "1", "-F", "%U %p"},
                          seen);
  usleep(500000);
  std::vector<std::string> argv{bin + "/pulsegen", "--gap", "4000000"};
  f.readings = 100;
  for (int k = 0; k < f.readings; ++k) argv.push_back("probe:" + std::to_string(k) + ",1,3");
  const std::string rec = scratchFile("latency.ook", runForOutput(argv));
  const pid_t tw = startProgram({bin + "/thermowatch", standInScript(), "0"}, "/dev/null",
                         {"GPIO_REPLAY=" + rec, "GPIO_REPLAY_CLOCK=virtual", "PATH=" + fakePhp + ":/usr/bin:/bin",
                          "FAKE_PHP_TAKES=0.05", "THERMOWATCH_MQTT=mqtt://127.0.0.1:" + std::to_string(port),
                          "ENGINE_STATE_RECEIVER=bench"});
  waitProgram(tw);
  usleep(500000);
  kill(sub, SIGTERM);
  waitProgram(sub);
  std::vector<double> ms;
  std::istringstream in(slurp(seen));
  std::string line;
  while (std::getline(in, line)) {
    const double received = std::atof(line.c_str());
    const std::size_t t = line.find("\"time\":\"");
    if (t == std::string::npos) continue;
    std::tm parts{};
    const std::string when = line.substr(t + 8, 23);  // 2026-12-22T10:20:03.123
    if (!strptime(when.c_str(), "%Y-%m-%dT%H:%M:%S", &parts)) continue;
    const double heard = static_cast<double>(timegm(&parts)) + std::atof(when.substr(19).c_str());
    ms.push_back((received - heard) * 1000);
  }
  f.delivered = static_cast<int>(ms.size());
  f.medianMs = percentile(ms, 0.5);
  f.maxMs = percentile(ms, 1.0);

  // No broker at all: a port where none listens.
  kill(broker, SIGTERM);
  waitProgram(broker);
  f.rssOneHourKb = rssWithBrokerAway(bin, fakePhp, 900, port);
  f.rssThreeHoursKb = rssWithBrokerAway(bin, fakePhp, 2700, port);
  f.measured = true;
  return f;
}

}  // namespace bench
