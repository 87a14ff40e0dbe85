/*
 * Keeps a text record of retained topics, one a line under a header that names the broker. load()
 * must come first: it sets the path, without which note() and save() do nothing, and sorts the
 * lines into prefixes, extra lines, topics and dropped ones. note() then follows what the broker
 * holds, notOwned() and notPublished() pick out what may need removing, and save() replaces the
 * file.
 */
#include "thermowatch/mqtt_owned_topics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "thermowatch/printable_text.h"

namespace thermowatch {
namespace {

const char kHeader[] = "# the retained MQTT topics thermowatch published on ";
const char kUnder[] = "# under ";

}  // namespace

void OwnedTopics::load(const std::string& broker, const MqttSettings& settings) {
  const char* dirs = std::getenv("STATE_DIRECTORY");
  if (dirs == nullptr || *dirs == '\0') return;
  std::string dir = dirs;
  dir = dir.substr(0, dir.find(':'));  // the first of several
  path_ = dir + "/mqtt-retained-topics";
  broker_ = broker;
  // Set before the file is read, so that a first run, or a file of another broker, still leaves a
  // record that save() can write.
  prefixes_ = {settings.prefix, settings.discoveryPrefix};
  std::ifstream in(path_);
  std::string line;
  if (!std::getline(in, line) || line != kHeader + broker) return;  // none yet, or another broker's
  // Topics wait here until the whole file is read: removable() needs every prefix, and a "# under"
  // line may follow the topics it covers.
  std::vector<std::string> topics;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.rfind(kUnder, 0) == 0) {
      const std::string prefix = line.substr(sizeof kUnder - 1);
      if (!prefix.empty() && !holdsControlCharacter(prefix)) prefixes_.insert(prefix);
    } else if (line[0] == '#' && line.size() > 1 && line[1] != ' ') {
      extra_.push_back(line);
    } else if (line.rfind("# ", 0) != 0) {
      topics.push_back(line);  // a lone '#' included: a wildcard, no topic
    }
  }
  for (const std::string& t : topics) {
    if (removable(t)) {
      topics_.insert(t);
    } else {
      dropped_.push_back(t);
    }
  }
}

bool OwnedTopics::removable(const std::string& t) const {
  if (t.empty() || t.size() > kMaxTopicBytes || t.find_first_of("+#") != std::string::npos || !validUtf8(t) ||
      holdsControlCharacter(t))
    return false;
  // Under "home", "home/x" passes, while "home/" and "homes/x" do not.
  for (const std::string& p : prefixes_)
    if (t.size() > p.size() + 1 && t.compare(0, p.size(), p) == 0 && t[p.size()] == '/') return true;
  return false;
}

bool OwnedTopics::underName(const MqttSettings& s, const std::string& t) {
  const std::string mine = s.prefix + "/" + s.receiverTopic + "/";
  const std::string discovery = s.discoveryPrefix + "/";
  if (t.rfind(mine, 0) == 0) return true;
  if (t.rfind(discovery, 0) != 0) return false;
  // DISCOVERY/COMPONENT/RECEIVER/OBJECT/config
  const std::size_t component = t.find('/', discovery.size());
  // The slash is part of the comparison, so "garage" does not match "garage2". A topic such as
  // DISCOVERY/status has no further slash and is not under the name.
  return component != std::string::npos &&
         t.compare(component + 1, s.receiverTopic.size() + 1, s.receiverTopic + "/") == 0;
}

std::vector<std::string> OwnedTopics::notOwned(const MqttSettings& s) const {
  std::vector<std::string> out;
  for (const std::string& t : topics_)
    if (!underName(s, t)) out.push_back(t);
  return out;
}

std::vector<std::string> OwnedTopics::notPublished(const MqttSettings& s, const std::set<std::string>& published) const {
  std::vector<std::string> out;
  for (const std::string& t : topics_)
    if (underName(s, t) && published.count(t) == 0) out.push_back(t);
  return out;
}

bool OwnedTopics::note(const std::string& topic, bool held) {
  if (!enabled() || (held && !removable(topic))) return false;
  // False for a topic already recorded, or already gone, so a reading published again causes no
  // new write of the file.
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
  // The prefixes recorded: those the topics kept are under, and the current
  // ones (the first two of the set, the only ones a fresh record has).
  for (const std::string& p : prefixes_) {
    // A prefix is written only while a topic kept lies under it; load() adds the current ones
    // itself. A matching topic is at least as long as the prefix, so the index stays in range.
    bool used = false;
    for (const std::string& t : topics_) used = used || (t.compare(0, p.size(), p) == 0 && t[p.size()] == '/');
    if (used) ok = ok && std::fprintf(f, "%s%s\n", kUnder, p.c_str()) > 0;
  }
  for (const std::string& e : extra_) ok = ok && std::fprintf(f, "%s\n", e.c_str()) > 0;
  for (const std::string& t : topics_) ok = ok && std::fprintf(f, "%s\n", t.c_str()) > 0;
  ok = std::fflush(f) == 0 && ok;
  // Taken before fclose(), which may change errno.
  const int savedErrno = errno;
  // fclose() stands first so that it runs even after a failed write; behind `ok &&` the file would
  // stay open.
  ok = std::fclose(f) == 0 && ok;
  // The old record is replaced only by a file written in full; on a failure it stays as it was and
  // the temporary one is removed.
  if (!ok || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    error = "cannot write '" + path_ + "': " + std::strerror(ok ? errno : savedErrno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace thermowatch
