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

// The record of the devices announced, written by one run and read by the
// next: the bound counts what it gives back, and a sensor given back is
// published at its first reading, its configs not announced again.
TEST(HeardDevices, TheDevicesAnnouncedAreGivenBackByTheirRecordWithinTheBound) {
  thermowatch::MqttSettings s;
  s.receiverTopic = "r";
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  const std::int64_t wall = 1800000000;
  HeardDevices before(3, 8);
  for (std::uint64_t id : {1, 2, 3})
    for (int t = 0; t < 2; ++t) {
      now += std::chrono::seconds(10);
      before.heard(s, nexus(id), now);
    }
  const std::vector<std::string> record = before.records(now, wall);
  ASSERT_EQ(record.size(), 3u * 4);  // a #device line and three #config lines each
  EXPECT_EQ(record[0], "#device\tthermowatch/r/nexus/1_1\t" + std::to_string(wall - 40) + "\t1\tnexus\t1\tnexus 1_1");

  struct Case {
    const char* what;
    std::size_t bound;
    std::vector<std::string> extra;  // lines added to the record
    std::size_t devices;
    std::vector<std::string> forgotten;
    std::size_t removals;
  };
  const Case cases[] = {
      {"all three given back", 3, {}, 3, {}, 0},
      {"a smaller bound: the one heard longest ago forgotten, its 3 configs and state removed", 2, {}, 2,
       {"nexus 1_1"}, 4},
      {"lines it cannot read, and another receiver's device, skipped", 3,
       {"#device\tthermowatch/r/nexus/9_1\tsoon\t1\tnexus\t9\tnexus 9_1", "#device\tthermowatch/other/nexus/9_1\t1\t1\tnexus\t9\tx",
        "#device\tthermowatch/r/nexus/9_1\t1\t1\tnoprotocol\t9\tx", "#device\tbroken"},
       3, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = record;
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    HeardDevices after(c.bound, 8);
    const auto later = now + std::chrono::hours(2);
    const HeardDevices::Restored r = after.restore(s, lines, later, wall + 7200);
    EXPECT_EQ(r.devices, c.devices);
    EXPECT_EQ(r.forgotten, c.forgotten);
    EXPECT_EQ(r.removals.size(), c.removals);
    const HeardDevices::Heard h = after.heard(s, nexus(3), later);
    EXPECT_TRUE(h.publish);  // announced before: its first reading goes out
    EXPECT_TRUE(h.announce.empty());
    EXPECT_EQ(h.forgotten, "");
  }
  {
    SCOPED_TRACE("a device the settings no longer publish is not given back");
    thermowatch::MqttSettings none = s;
    none.allDevices = false;
    HeardDevices after;
    EXPECT_EQ(after.restore(none, record, now, wall).devices, 0u);
    EXPECT_TRUE(after.topics(none).empty());
  }
}

}  // namespace
