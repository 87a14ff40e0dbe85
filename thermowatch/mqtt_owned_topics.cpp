#include "thermowatch/mqtt_owned_topics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace thermowatch {
namespace {

const char kHeader[] = "# the retained MQTT topics thermowatch published on ";

}  // namespace

void OwnedTopics::load(const std::string& broker) {
  const char* dirs = std::getenv("STATE_DIRECTORY");
  if (dirs == nullptr || *dirs == '\0') return;
  std::string dir = dirs;
  dir = dir.substr(0, dir.find(':'));  // the first of several
  path_ = dir + "/mqtt-retained-topics";
  broker_ = broker;
  std::ifstream in(path_);
  std::string line;
  if (!std::getline(in, line) || line != kHeader + broker) return;  // none yet, or another broker's
  while (std::getline(in, line))
    if (!line.empty()) topics_.insert(line);
}

std::vector<std::string> OwnedTopics::notOwned(const MqttSettings& s) const {
  std::vector<std::string> out;
  const std::string mine = s.prefix + "/" + s.receiverTopic + "/";
  const std::string discovery = s.discoveryPrefix + "/";
  for (const std::string& t : topics_) {
    if (t.rfind(mine, 0) == 0) continue;
    if (t.rfind(discovery, 0) == 0) {
      // DISCOVERY/COMPONENT/RECEIVER/OBJECT/config
      const std::size_t component = t.find('/', discovery.size());
      if (component != std::string::npos && t.compare(component + 1, s.receiverTopic.size() + 1,
                                                      s.receiverTopic + "/") == 0)
        continue;
    }
    out.push_back(t);
  }
  return out;
}

bool OwnedTopics::note(const std::string& topic, bool held) {
  if (!enabled()) return false;
  return held ? topics_.insert(topic).second : topics_.erase(topic) > 0;
}

bool OwnedTopics::save(std::string& error) const {
  if (!enabled()) return true;
  const std::string temporary = path_ + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) {
    error = "cannot write '" + temporary + "': " + std::strerror(errno);
    return false;
  }
  bool ok = std::fprintf(f, "%s%s\n", kHeader, broker_.c_str()) > 0;
  for (const std::string& t : topics_) ok = ok && std::fprintf(f, "%s\n", t.c_str()) > 0;
  ok = std::fflush(f) == 0 && ok;
  const int savedErrno = errno;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    error = "cannot write '" + path_ + "': " + std::strerror(ok ? errno : savedErrno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace thermowatch
