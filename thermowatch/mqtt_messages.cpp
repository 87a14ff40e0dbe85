#include "thermowatch/mqtt_messages.h"

#include <cstdio>
#include <ctime>

namespace thermowatch {

std::string stateTopic(const MqttSettings& s, int code) {
  return s.prefix + "/" + s.receiverTopic + "/probe/" + std::to_string(code);
}

std::string statusTopic(const MqttSettings& s) { return s.prefix + "/" + s.receiverTopic + "/status"; }

std::string discoveryTopic(const MqttSettings& s, int code) {
  return s.discoveryPrefix + "/sensor/" + s.receiverTopic + "/probe_" + std::to_string(code) + "/config";
}

std::string homeAssistantStatusTopic(const MqttSettings& s) { return s.discoveryPrefix + "/status"; }

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);  // UTF-8 passes as it is
        }
    }
  }
  return out + "\"";
}

std::string statePayload(const MqttSettings& s, const protocols::DecodedFrame& frame, std::int64_t wallNanos) {
  const std::time_t seconds = static_cast<std::time_t>(wallNanos / 1000000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char when[40];
  const std::size_t n = std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(when + n, sizeof when - n, ".%03dZ", static_cast<int>((wallNanos / 1000000) % 1000));
  return "{\"receiver\":" + jsonString(s.receiver) + "," + protocols::jsonMembers(frame, true) + ",\"time\":\"" +
         when + "\"}";
}

std::string discoveryPayload(const MqttSettings& s, int code, const protocols::FrameLayout& layout) {
  const int m = protocols::firstMeasure(layout);
  const protocols::FrameField& measure = layout.fields[m < 0 ? 0 : m];
  const std::string device = "thermowatch_" + s.receiverTopic;
  std::string json = "{\"name\":" + jsonString("Probe " + std::to_string(code)) +
                     ",\"unique_id\":" + jsonString(device + "_probe_" + std::to_string(code)) +
                     ",\"state_topic\":" + jsonString(stateTopic(s, code)) +
                     ",\"value_template\":" + jsonString(std::string("{{ value_json.") + measure.name + " }}") +
                     ",\"json_attributes_topic\":" + jsonString(stateTopic(s, code)) +
                     ",\"device_class\":" + jsonString(measure.measure ? measure.measure : "") +
                     ",\"unit_of_measurement\":" + jsonString(measure.unitSymbol ? measure.unitSymbol : "") +
                     ",\"state_class\":\"measurement\"" +
                     ",\"availability_topic\":" + jsonString(statusTopic(s)) +
                     ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
  if (s.expireAfter > 0) json += ",\"expire_after\":" + std::to_string(s.expireAfter);
  json += ",\"device\":{\"identifiers\":[" + jsonString(device) + "],\"name\":" +
          jsonString("thermowatch " + s.receiver) +
          ",\"manufacturer\":\"radio433\",\"model\":\"433 MHz temperature-probe receiver\"}}";
  return json;
}

}  // namespace thermowatch
