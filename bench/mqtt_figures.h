// thermowatch on MQTT against a real mosquitto started on a loopback port:
// how long a reading takes from its frame to the broker, and how much
// memory the receiver holds after an hour of readings with no broker.
#pragma once

#include <string>

namespace bench {

struct MqttFigures {
  bool measured = false;
  std::string why;  // when not measured
  int readings = 0, delivered = 0;
  double medianMs = 0, maxMs = 0;   // frame decoded to message at a subscriber
  long rssOneHourKb = 0;            // broker away: an hour of readings (900)
  long rssThreeHoursKb = 0;         // three hours (2700): past the queue's 1000
};

// `bin`: the folder of the built programs; `fakePhp`: the stand-in php's.
MqttFigures measureMqtt(const std::string& bin, const std::string& fakePhp);

}  // namespace bench
