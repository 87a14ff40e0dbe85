#include "thermowatch/mqtt_devices.h"

#include "thermowatch/device_frames.h"

namespace thermowatch {

std::map<std::string, HeardDevices::Device>::iterator HeardDevices::oldest(bool announced) {
  auto found = devices_.end();
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (it->second.named || it->second.announced != announced) continue;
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
    d.sensor = isSensor(*frame.protocol);
    d.named = namesDevice(s, frame);
    it = devices_.emplace(topic, std::move(d)).first;
  }
  Device& d = it->second;
  ++d.transmissions;
  d.lastHeard = now;
  if (!d.announced && (d.named || d.transmissions >= kMqttRealTransmissions)) {
    if (!d.named) {
      // Room among the devices announced: the one heard longest ago goes.
      std::size_t announced = 0;
      for (const auto& e : devices_) announced += !e.second.named && e.second.announced;
      if (announced >= maxDevices_) {
        const auto old = oldest(true);
        if (old != devices_.end()) {
          for (const DiscoveryConfig& c : old->second.configs) out.forgottenConfigs.push_back(c.topic);
          if (old->second.sensor) out.forgottenState = old->first;
          out.forgotten = old->second.name;
          devices_.erase(old);
        }
      }
    }
    d.announced = true;
  }
  if (d.announced) {
    // Its configs, those a reading makes needed for the first time (the
    // humidity once one is above 0) included.
    for (DiscoveryConfig& c : deviceDiscovery(s, frame)) {
      bool known = false;
      for (const DiscoveryConfig& k : d.configs) known = known || k.topic == c.topic;
      if (known) continue;
      out.announce.push_back(c);
      d.configs.push_back(std::move(c));
    }
  }
  out.publish = d.announced || !d.sensor;
  return out;
}

std::vector<DiscoveryConfig> HeardDevices::configs() const {
  std::vector<DiscoveryConfig> out;
  for (const auto& d : devices_)
    if (d.second.announced) out.insert(out.end(), d.second.configs.begin(), d.second.configs.end());
  return out;
}

}  // namespace thermowatch
