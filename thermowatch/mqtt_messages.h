// What thermowatch publishes on MQTT: the topics and their JSON payloads.
//
//   PREFIX/RECEIVER/probe/CODE      a reading, retained:
//     {"receiver":"garage","code":5,"temperature":21,"positive":1,"time":"2026-12-22T10:20:03.123Z"}
//   PREFIX/RECEIVER/status          "online", retained; "offline" as the will
//                                   and on a clean stop
//   DISCOVERY/sensor/RECEIVER/probe_CODE/config   Home Assistant's sensor, retained
//
// The JSON is a few fixed objects: written here, strings escaped as JSON
// wants them, rather than through a library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/decoded_frame.h"
#include "protocols/probe.h"
#include "thermowatch/mqtt_settings.h"

namespace thermowatch {

std::string stateTopic(const MqttSettings& s, int code);
std::string statusTopic(const MqttSettings& s);
std::string discoveryTopic(const MqttSettings& s, int code);
// Where Home Assistant says it has (re)started: DISCOVERY/status.
std::string homeAssistantStatusTopic(const MqttSettings& s);

// The frame's reading, heard at `wallNanos` (CLOCK_REALTIME): the receiver,
// then the frame's fields as JSON members (the identifying one first; the
// temperature signed, negative when the sign flag is 0), then the time.
std::string statePayload(const MqttSettings& s, const protocols::DecodedFrame& frame, std::int64_t wallNanos);

// Home Assistant's MQTT sensor for probe `code`: one device a receiver, one
// entity a probe, its state the layout's first measure (the temperature).
std::string discoveryPayload(const MqttSettings& s, int code,
                             const protocols::FrameLayout& layout = protocols::kProbeLayout);

// The other devices (device_frames.h), from their frame record:
//   PREFIX/RECEIVER/PROTOCOL/KEY     a sensor's reading, retained:
//     {"receiver":"garage","id":171,"battery_ok":1,"channel":2,"temperature":-5.3,"humidity":64,"time":"..."}
//                                    an event, not retained:
//     {"receiver":"garage","code":10863601,"id":678975,"data":1,"time":"..."}
//   DISCOVERY/sensor/RECEIVER/nexus_KEY_temperature/config, ..._humidity,
//   DISCOVERY/binary_sensor/RECEIVER/nexus_KEY_battery/config: a sensor, one
//                                    device; DISCOVERY/event/RECEIVER/ev1527_KEY/config
//                                    a transmitter's event entity.
// KEY: the key field's number (device_frames.h), then "_" and the channel
// where the protocol has one: "171_2".
std::string deviceKey(const protocols::DecodedFrame& frame);
std::string deviceTopic(const MqttSettings& s, const protocols::DecodedFrame& frame);
// The frame's fields as JSON members between the receiver and the time; an
// event's whole code first, as "code", when no field has that name.
std::string devicePayload(const MqttSettings& s, const protocols::DecodedFrame& frame, std::int64_t wallNanos);

struct DiscoveryConfig {
  std::string topic, payload;
};
// Home Assistant's configs for the device that sent `frame`. A sensor: one
// device, its temperature and humidity sensors and its battery binary
// sensor (on when low), each where the protocol has the field, the
// humidity once a reading has one above 0. An event: the transmitter's
// event entity, its event types data_0.. of its data field.
std::vector<DiscoveryConfig> deviceDiscovery(const MqttSettings& s, const protocols::DecodedFrame& frame);

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

}  // namespace thermowatch
