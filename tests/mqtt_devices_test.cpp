// Which devices heard beside the probe thermowatch announces to Home
// Assistant, and which it forgets: a table of transmissions, one after the
// other, with small bounds.
#include "thermowatch/mqtt_devices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocols/protocol_list.h"

namespace {

using thermowatch::HeardDevices;

protocols::DecodedFrame nexus(std::uint64_t id) {
  const protocols::Protocol& p = *protocols::findProtocol("nexus");
  // battery 1, channel 1 (0 in the bits), 20.5 C, humidity 50
  return protocols::decodeFrame(p, protocols::packFields(p.layout, {id, 1, 0, 0, 205, 15, 50}));
}

protocols::DecodedFrame ev1527(std::uint64_t id, std::uint64_t key) {
  return protocols::decodeFrame(*protocols::findProtocol("ev1527"), id << 4 | key);
}

TEST(HeardDevices, ADeviceIsAnnouncedOnceRealAndTheBoundsForgetTheOneHeardLongestAgo) {
  struct Step {
    const char* what;
    protocols::DecodedFrame frame;
    bool publish;
    std::size_t announced;  // configs new at this transmission
    std::string forgotten;
    std::size_t forgottenConfigs;
    std::string forgottenState;
  };
  const Step steps[] = {
      {"a sensor's first transmission: held", nexus(1), false, 0, "", 0, ""},
      {"its second: announced, published", nexus(1), true, 3, "", 0, ""},
      {"its third", nexus(1), true, 0, "", 0, ""},
      {"a remote's first press: an event, no config", ev1527(5, 1), true, 0, "", 0, ""},
      {"another key of it: one device, announced", ev1527(5, 2), true, 1, "", 0, ""},
      {"a second sensor, first", nexus(2), false, 0, "", 0, ""},
      {"a second sensor, second: the first sensor, heard longest ago, goes", nexus(2), true, 3, "nexus 1_1", 3,
       "thermowatch/r/nexus/1_1"},
      {"the first sensor again: heard once now", nexus(1), false, 0, "", 0, ""},
      {"two more heard once: the first sensor, the oldest of those, goes silently", nexus(3), false, 0, "", 0, ""},
      {"", nexus(4), false, 0, "", 0, ""},
      {"the first sensor once more: a first transmission again", nexus(1), false, 0, "", 0, ""},
      {"a sensor named by its id: at once, never forgotten", nexus(9), true, 3, "", 0, ""},
      {"the remote again: still announced", ev1527(5, 1), true, 0, "", 0, ""},
  };
  thermowatch::MqttSettings s;
  s.receiverTopic = "r";
  s.allDevices = false;
  s.devices = {{protocols::findProtocol("nexus"), true, 0},
               {protocols::findProtocol("nexus"), false, 9},
               {protocols::findProtocol("ev1527"), true, 0}};
  HeardDevices devices(2, 2);
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    now += std::chrono::seconds(10);
    const HeardDevices::Heard h = devices.heard(s, step.frame, now);
    EXPECT_EQ(h.publish, step.publish);
    EXPECT_EQ(h.announce.size(), step.announced);
    EXPECT_EQ(h.forgotten, step.forgotten);
    EXPECT_EQ(h.forgottenConfigs.size(), step.forgottenConfigs);
    EXPECT_EQ(h.forgottenState, step.forgottenState);
  }
  // Announced now: the remote, the second sensor, the named one.
  std::vector<std::string> topics;
  for (const auto& c : devices.configs()) topics.push_back(c.topic);
  EXPECT_EQ(topics, (std::vector<std::string>{"homeassistant/event/r/ev1527_5/config",
                                              "homeassistant/sensor/r/nexus_2_1_temperature/config",
                                              "homeassistant/sensor/r/nexus_2_1_humidity/config",
                                              "homeassistant/binary_sensor/r/nexus_2_1_battery/config",
                                              "homeassistant/sensor/r/nexus_9_1_temperature/config",
                                              "homeassistant/sensor/r/nexus_9_1_humidity/config",
                                              "homeassistant/binary_sensor/r/nexus_9_1_battery/config"}));
}

}  // namespace
