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

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

}  // namespace thermowatch
