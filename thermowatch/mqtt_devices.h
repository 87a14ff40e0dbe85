// The devices heard beside the probe that thermowatch publishes, and what
// Home Assistant is told of them. Anyone in radio range is heard: a
// neighbour's sensor, a remote's code that noise made up. So a device is
// announced (its discovery configs) only once it is known to be real: named
// by its id in THERMOWATCH_MQTT_DEVICES, or heard on two transmissions
// (each already a confirmed repeat: device_frames.h). Until then a sensor's
// reading is held, not published (retained, it would stay on the broker for
// ever); an event goes out, not retained, with no config. The devices
// announced and not named are at most kMaxMqttDevices: past it, the one
// heard longest ago is forgotten, its configs and its state removed from
// the broker; those heard once are at most kMaxMqttCandidates, the one
// heard longest ago forgotten.
//
// The devices announced outlive a restart: their record (records(), kept
// by the service in its state directory beside the retained topics) gives
// them back at the start (restore()), each with when it was last heard, so
// that the bound holds across runs and a sensor announced before is
// published at its first reading.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocols/decoded_frame.h"
#include "thermowatch/mqtt_messages.h"
#include "thermowatch/mqtt_settings.h"

namespace thermowatch {

constexpr std::size_t kMaxMqttDevices = 64;
constexpr std::size_t kMaxMqttCandidates = 256;
// Transmissions that make a device not named real.
constexpr unsigned kMqttRealTransmissions = 2;

class HeardDevices {
 public:
  explicit HeardDevices(std::size_t maxDevices = kMaxMqttDevices, std::size_t maxCandidates = kMaxMqttCandidates)
      : maxDevices_(maxDevices), maxCandidates_(maxCandidates) {}

  struct Heard {
    bool publish = false;                  // the reading or event goes out now
    std::vector<DiscoveryConfig> announce;  // configs needed from now on
    // A device forgotten to make room: its name ("nexus 12_1"), its config
    // topics and its state topic (a sensor's), to clear on the broker.
    std::string forgotten;
    std::vector<std::string> forgottenConfigs;
    std::string forgottenState;
  };
  // One transmission of the device that sent `frame` (one publishesDevice
  // lets through), at `now`.
  Heard heard(const MqttSettings& s, const protocols::DecodedFrame& frame, std::chrono::steady_clock::time_point now);

  // The configs of every device announced: what a broker that lost its
  // retained messages, or a Home Assistant started again, gets again.
  std::vector<DiscoveryConfig> configs() const;

  // The devices announced as lines of the state file, each with when it was
  // last heard (`now` is `wallSeconds`, Unix time): "#device" lines (state
  // topic, last heard, sensor 0 or 1, protocol, id, name) and "#config"
  // lines (state topic, config topic, payload), fields TAB-separated (no
  // topic, name or JSON payload holds a TAB).
  std::vector<std::string> records(std::chrono::steady_clock::time_point now, std::int64_t wallSeconds) const;

  struct Restored {
    std::size_t devices = 0;               // announced again
    std::vector<std::string> forgotten;    // past the bound: their names, heard longest ago first
    std::vector<std::string> removals;     // and their configs and states, to clear on the broker
  };
  // Gives back the devices `lines` (records() of an earlier run) hold that
  // are still this receiver's under `settings`: under its topics, of a
  // protocol it publishes. Past the bound, those heard longest ago are
  // forgotten. Lines it cannot read are skipped.
  Restored restore(const MqttSettings& settings, const std::vector<std::string>& lines,
                   std::chrono::steady_clock::time_point now, std::int64_t wallSeconds);

  // Every retained topic the devices announced publish under `settings`:
  // a sensor's state topic, and each device's configs with discovery.
  std::vector<std::string> topics(const MqttSettings& settings) const;

 private:
  struct Device {
    std::string name;  // "nexus 171_2"
    std::string protocol;  // "nexus"
    std::uint64_t id = 0;  // its key field's value
    bool sensor = false;
    bool named = false;      // by its id in THERMOWATCH_MQTT_DEVICES: never forgotten
    bool announced = false;
    unsigned transmissions = 0;
    std::vector<DiscoveryConfig> configs;
    std::chrono::steady_clock::time_point lastHeard;
  };
  // The not named device among announced (or not) heard longest ago; end() for none.
  std::map<std::string, Device>::iterator oldest(bool announced);
  // While more than `keep` devices not named are announced, the one heard
  // longest ago forgotten (one a call), its topics added to `configs` and
  // `state`; false when none was.
  bool makeRoom(std::size_t keep, std::string& name, std::vector<std::string>& configs, std::string& state);

  std::size_t maxDevices_, maxCandidates_;
  std::map<std::string, Device> devices_;  // by state topic
};

}  // namespace thermowatch
