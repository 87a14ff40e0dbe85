/*
 * Keeps one entry per device in a map keyed by state topic and decides at each transmission what
 * goes out. heard() finds or inserts the entry, counts the transmission, turns a candidate into an
 * announced device and returns the configs that are new or changed, with the topics of a device
 * dropped to make room. records() writes the announced entries as text, and restore() rebuilds
 * them from it. Nothing here talks to the broker or takes a lock: the caller publishes and clears
 * what is returned.
 */
#include "thermowatch/mqtt_devices.h"

#include <algorithm>

#include <cstdlib>
#include <sstream>

#include "protocols/protocol_list.h"
#include "thermowatch/device_frames.h"

namespace thermowatch {
namespace {

// An empty field between two TABs is kept, but a TAB at the end adds none: a "#device" line with
// an empty name gives 6 fields, and restore() skips it.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  return out;
}

// Nineteen digits at most always fit in 64 unsigned bits, so strtoull() cannot overflow; the digit
// check keeps out the signs and spaces it would accept.
bool number(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool HeardDevices::makeRoom(std::size_t keep, std::string& name, std::vector<std::string>& configs, std::string& state) {
  std::size_t announced = 0;
  for (const auto& e : devices_) announced += !e.second.named && e.second.announced;
  if (announced <= keep) return false;
  const auto old = oldest(true);
  if (old == devices_.end()) return false;
  // The topics are copied out before the erase destroys the entry. For an event device `state`
  // stays as the caller passed it: its messages are not retained.
  for (const DiscoveryConfig& c : old->second.configs) configs.push_back(c.topic);
  if (old->second.sensor) state = old->first;
  name = old->second.name;
  devices_.erase(old);
  return true;
}

std::map<std::string, HeardDevices::Device>::iterator HeardDevices::oldest(bool announced) {
  auto found = devices_.end();
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (it->second.named || it->second.announced != announced) continue;
    // Strictly earlier, so of two heard at the same instant the first by topic goes.
    if (found == devices_.end() || it->second.lastHeard < found->second.lastHeard) found = it;
  }
  return found;
}

HeardDevices::Heard HeardDevices::heard(const MqttSettings& s, const protocols::DecodedFrame& frame,
                                        std::chrono::steady_clock::time_point now) {
  Heard out;
  const std::string topic = deviceTopic(s, frame);
  auto it = devices_.find(topic);
  if (it == devices_.end()) {
    // A device heard for the first time: room made among those heard once.
    std::size_t candidates = 0;
    for (const auto& d : devices_) candidates += !d.second.named && !d.second.announced;
    if (candidates >= maxCandidates_) {
      const auto old = oldest(false);
      if (old != devices_.end()) devices_.erase(old);
    }
    Device d;
    d.name = std::string(frame.protocol->name) + " " + deviceKey(frame);
    d.protocol = frame.protocol->name;
    const int key = keyField(*frame.layout);
    d.id = key < 0 ? 0 : frame.values[static_cast<std::size_t>(key)].raw;
    d.sensor = isSensor(*frame.protocol);
    d.named = namesDevice(s, frame);
    it = devices_.emplace(topic, std::move(d)).first;
  }
  Device& d = it->second;
  ++d.transmissions;
  d.lastHeard = now;
  if (!d.announced && (d.named || d.transmissions >= kMqttRealTransmissions)) {
    // Room among the devices announced: the one heard longest ago goes.
    if (!d.named) makeRoom(maxDevices_ > 0 ? maxDevices_ - 1 : 0, out.forgotten, out.forgottenConfigs, out.forgottenState);
    // Set only after makeRoom(): with a bound of 64 it leaves 63 others, and this one is the 64th.
    // Not yet announced, this entry cannot be the one erased, and erasing another leaves `d` valid
    // in a std::map.
    d.announced = true;
  }
  if (d.announced) {
    // Its configs, those a reading makes needed for the first time (the
    // humidity once one is above 0) included.
    // A config given back by the record of an earlier run with another
    // payload (the settings changed since) is announced anew.
    for (DiscoveryConfig& c : deviceDiscovery(s, frame)) {
      DiscoveryConfig* known = nullptr;
      for (DiscoveryConfig& k : d.configs)
        if (k.topic == c.topic) known = &k;
      if (known != nullptr && known->payload == c.payload) continue;
      // Copied here, before the move below empties `c`.
      out.announce.push_back(c);
      if (known != nullptr) {
        known->payload = c.payload;
      } else {
        d.configs.push_back(std::move(c));
      }
    }
  }
  // An unnamed sensor's first reading is held and its second goes out; an event goes out from the
  // first.
  out.publish = d.announced || !d.sensor;
  return out;
}

std::vector<std::string> HeardDevices::records(std::chrono::steady_clock::time_point now,
                                               std::int64_t wallSeconds) const {
  std::vector<std::string> out;
  for (const auto& e : devices_) {
    const Device& d = e.second;
    if (!d.announced) continue;
    // Steady clock values mean nothing to a later run, so the age is taken off the wall time:
    // heard 90 s ago at 1000, a device is written as 910.
    const std::int64_t ago = std::chrono::duration_cast<std::chrono::seconds>(now - d.lastHeard).count();
    out.push_back("#device\t" + e.first + "\t" + std::to_string(wallSeconds - std::max<std::int64_t>(ago, 0)) +
                  "\t" + (d.sensor ? "1" : "0") + "\t" + d.protocol + "\t" + std::to_string(d.id) + "\t" + d.name);
    for (const DiscoveryConfig& c : d.configs) out.push_back("#config\t" + e.first + "\t" + c.topic + "\t" + c.payload);
  }
  return out;
}

HeardDevices::Restored HeardDevices::restore(const MqttSettings& s, const std::vector<std::string>& lines,
                                             std::chrono::steady_clock::time_point now, std::int64_t wallSeconds) {
  Restored out;
  // The closing slash keeps the topics of a receiver "garage2" from matching "garage".
  const std::string mine = s.prefix + "/" + s.receiverTopic + "/";
  for (const std::string& line : lines) {
    const std::vector<std::string> f = fields(line);
    if (f.size() != 7 || f[0] != "#device" || f[1].rfind(mine, 0) != 0 || devices_.count(f[1]) != 0) continue;
    std::uint64_t heard = 0, id = 0;
    const protocols::Protocol* p = protocols::findProtocol(f[4]);
    if (!number(f[2], heard) || !number(f[5], id) || (f[3] != "0" && f[3] != "1") || !isDeviceProtocol(p)) continue;
    // Still one this receiver publishes: its protocol, or its id, chosen.
    bool publishes = s.allDevices, named = false;
    for (const DeviceChoice& c : s.devices) {
      if (c.protocol != p) continue;
      publishes = publishes || c.anyId || c.id == id;
      // A choice of any id lets the device be published but does not name it, so it still counts
      // towards the bound and can be forgotten.
      named = named || (!c.anyId && c.id == id);
    }
    if (!publishes) continue;
    Device d;
    d.name = f[6];
    d.protocol = p->name;
    d.id = id;
    d.sensor = f[3] == "1";
    d.named = named;
    d.announced = true;
    d.transmissions = kMqttRealTransmissions;
    // The reverse of records(): 910 read at 1000 is 90 s ago. A time ahead of the wall clock, set
    // back since, counts as heard now.
    const std::int64_t ago = std::max<std::int64_t>(0, wallSeconds - static_cast<std::int64_t>(heard));
    d.lastHeard = now - std::chrono::seconds(ago);
    devices_.emplace(f[1], std::move(d));
  }
  const std::string discovery = s.discoveryPrefix + "/";
  // A second pass, so a config line finds its device wherever it stands in the record. The payload
  // is kept as recorded, for heard() to compare with the current one.
  for (const std::string& line : lines) {
    const std::vector<std::string> f = fields(line);
    if (f.size() != 4 || f[0] != "#config" || f[2].rfind(discovery, 0) != 0) continue;
    const auto it = devices_.find(f[1]);
    if (it == devices_.end()) continue;
    bool known = false;
    for (const DiscoveryConfig& c : it->second.configs) known = known || c.topic == f[2];
    if (!known) it->second.configs.push_back({f[2], f[3]});
  }
  // Past the bound (a record of a build without it, a smaller bound now):
  // those heard longest ago go, as they would have.
  for (;;) {
    // Fresh on each turn, as makeRoom() leaves `state` alone for an event device: an earlier
    // sensor's topic would be listed twice.
    std::string name, state;
    if (!makeRoom(maxDevices_, name, out.removals, state)) break;
    if (!state.empty()) out.removals.push_back(state);
    out.forgotten.push_back(name);
  }
  for (const auto& e : devices_) out.devices += e.second.announced;
  return out;
}

std::vector<std::string> HeardDevices::topics(const MqttSettings& s) const {
  std::vector<std::string> out;
  for (const auto& e : devices_) {
    if (!e.second.announced) continue;
    if (e.second.sensor) out.push_back(e.first);
    // Configs stay in the entries with discovery off but are not listed, so the caller can tell
    // that they are to be removed.
    if (s.discovery)
      for (const DiscoveryConfig& c : e.second.configs) out.push_back(c.topic);
  }
  return out;
}

std::vector<DiscoveryConfig> HeardDevices::configs() const {
  std::vector<DiscoveryConfig> out;
  for (const auto& d : devices_)
    if (d.second.announced) out.insert(out.end(), d.second.configs.begin(), d.second.configs.end());
  return out;
}

}  // namespace thermowatch
