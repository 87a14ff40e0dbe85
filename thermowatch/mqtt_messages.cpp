/*
 * Turns settings and decoded frames into MQTT topics and JSON text; it sends nothing and keeps no
 * state, so equal input gives equal output. The publisher takes a device's configs from here, then
 * the topic and payload of its reading or event. The link between the two is text: the state
 * topic, field names and online/offline words written in a config must match what is published
 * later, which is why configs and messages build their topics with the same functions. Fragments
 * that begin with a comma can only follow another JSON member.
 */
#include "thermowatch/mqtt_messages.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "protocols/protocol_list.h"
#include "thermowatch/device_frames.h"

namespace thermowatch {

// Serves both as the address a reading is published to and as the config's state_topic, so a
// change here moves both together.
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a plain char may be signed: a byte of 0x80 or more would then be negative
    // and be taken for a control character.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // UTF-8 passes as it is; a byte that begins no valid sequence (a
      // name in Latin-1, say) is U+FFFD, so that the JSON stays valid.
      const std::size_t n = utf8Sequence(text, i);
      if (n == 0) {
        out += "\xef\xbf\xbd";
      } else {
        out.append(text, i, n);
        // The loop adds the last 1 itself: a two-byte sequence at i = 4 leaves i at 5, and the
        // next turn reads byte 6.
        i += n - 1;
      }
      continue;
    }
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
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// "2026-12-22T10:20:03.123Z"
std::string timeText(std::int64_t wallNanos) {
  const std::time_t seconds = static_cast<std::time_t>(wallNanos / 1000000000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char when[40];
  const std::size_t n = std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &parts);
  // The milliseconds are cut, not rounded, so they never reach 1000: a remainder of 123,999,999 ns
  // gives .123. The three-digit padding keeps 7 ms as .007.
  std::snprintf(when + n, sizeof when - n, ".%03dZ", static_cast<int>((wallNanos / 1000000) % 1000));
  return when;
}

// The two words must stay those the publisher sends on the status topic, its will included;
// otherwise the entities would not follow the receiver going away.
std::string availability(const MqttSettings& s) {
  return ",\"availability_topic\":" + jsonString(statusTopic(s)) +
         ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
}

// Empty for 0, which leaves the member out: the entity's state then never expires.
std::string expiry(const MqttSettings& s) {
  return s.expireAfter > 0 ? ",\"expire_after\":" + std::to_string(s.expireAfter) : "";
}

// discoveryPayload builds the same text by itself as its device identifier; if the two differed,
// via_device would point to no known device.
std::string receiverDevice(const MqttSettings& s) { return "thermowatch_" + s.receiverTopic; }

// "nexus_171_2": the device's object id, under the receiver.
std::string objectId(const protocols::DecodedFrame& frame) {
  return std::string(frame.protocol->name) + "_" + deviceKey(frame);
}

// The device of `frame`, heard through the receiver: Home Assistant's
// `via_device` names the receiver's device (the probes'), which routes its
// messages.
std::string deviceJson(const MqttSettings& s, const protocols::DecodedFrame& frame) {
  std::string model = frame.protocol->title;
  const std::string frameWord = " frame";
  // The size test comes first because the subtraction is unsigned and would wrap for a short
  // title. Being strict, it also keeps a title that is nothing but the suffix from becoming empty.
  if (model.size() > frameWord.size() && model.compare(model.size() - frameWord.size(), frameWord.size(), frameWord) == 0)
    model.resize(model.size() - frameWord.size());
  return ",\"device\":{\"identifiers\":[" + jsonString(receiverDevice(s) + "_" + objectId(frame)) +
         "],\"name\":" + jsonString(std::string(frame.protocol->name) + " " + deviceKey(frame)) +
         ",\"model\":" + jsonString(model) + ",\"via_device\":" + jsonString(receiverDevice(s)) + "}";
}

// A sensor's entities, by the names of its fields.
struct Entity {
  // Used twice: to find the value in the frame, and as the JSON member the value template reads.
  const char* field;
  const char* component;
  const char* name;
  const char* deviceClass;
  const char* unit;  // null: a binary sensor
};
constexpr Entity kSensorEntities[] = {
    {"temperature", "sensor", "Temperature", "temperature", "\u00b0C"},
    {"humidity", "sensor", "Humidity", "humidity", "%"},
    {"battery_ok", "binary_sensor", "Battery", "battery", nullptr},
};

}  // namespace

std::string statePayload(const MqttSettings& s, const protocols::DecodedFrame& frame, std::int64_t wallNanos) {
  return "{\"receiver\":" + jsonString(s.receiver) + "," + protocols::jsonMembers(frame, true) + ",\"time\":\"" +
         timeText(wallNanos) + "\"}";
}

// The channel is part of the key, so id 171 on channels 1 and 2 makes two devices, 171_1 and
// 171_2. The key is empty when the layout has no key field; the publisher drops such frames before
// it asks for a topic.
std::string deviceKey(const protocols::DecodedFrame& frame) {
  const int key = keyField(*frame.layout);
  if (key < 0) return "";
  std::string text = protocols::numberText(frame.values[static_cast<std::size_t>(key)]);
  if (const protocols::FieldValue* channel = frame.find("channel")) text += "_" + protocols::numberText(*channel);
  return text;
}

std::string deviceTopic(const MqttSettings& s, const protocols::DecodedFrame& frame) {
  return s.prefix + "/" + s.receiverTopic + "/" + frame.protocol->name + "/" + deviceKey(frame);
}

// With an id of 678975 above four data bits holding 1, the whole code is 678975 * 16 + 1 =
// 10863601.
std::string devicePayload(const MqttSettings& s, const protocols::DecodedFrame& frame, std::int64_t wallNanos) {
  std::string members = protocols::jsonMembers(frame, true);
  // An event says the code it carried whole, whatever its fields split it into.
  if (!isSensor(*frame.protocol) && frame.find("code") == nullptr)
    members = "\"code\":" + std::to_string(frame.bits) + "," + members;
  return "{\"receiver\":" + jsonString(s.receiver) + "," + members + ",\"time\":\"" + timeText(wallNanos) + "\"}";
}

// Called for each published frame, not once a device: the publisher skips topics it has already
// announced. A humidity entity left out at first can thus be added by a later frame, but a changed
// payload under a known topic is not sent again.
std::vector<DiscoveryConfig> deviceDiscovery(const MqttSettings& s, const protocols::DecodedFrame& frame) {
  std::vector<DiscoveryConfig> configs;
  const std::string object = objectId(frame);
  const std::string topic = deviceTopic(s, frame);
  const std::string device = deviceJson(s, frame);
  const std::string uniqueBase = receiverDevice(s) + "_" + object;
  if (isSensor(*frame.protocol)) {
    for (const Entity& e : kSensorEntities) {
      const protocols::FieldValue* v = frame.find(e.field);
      if (v == nullptr) continue;
      // A model with no hygrometer sends 0: its humidity waits for a reading.
      if (std::strcmp(e.field, "humidity") == 0 && v->raw == 0) continue;
      // The suffix drops the "_ok" because the entity's sense is reversed: battery_ok 1 gives OFF,
      // 0 gives ON.
      const std::string suffix = std::strcmp(e.field, "battery_ok") == 0 ? "battery" : e.field;
      std::string json = "{\"name\":" + jsonString(e.name) + ",\"unique_id\":" + jsonString(uniqueBase + "_" + suffix) +
                         ",\"state_topic\":" + jsonString(topic) + ",\"device_class\":" + jsonString(e.deviceClass);
      if (e.unit != nullptr) {
        json += ",\"value_template\":" + jsonString(std::string("{{ value_json.") + e.field + " }}") +
                ",\"unit_of_measurement\":" + jsonString(e.unit) + ",\"state_class\":\"measurement\"";
        // Only the temperature entity carries the whole message as attributes, so they are not
        // repeated on its siblings.
        if (std::strcmp(e.field, "temperature") == 0) json += ",\"json_attributes_topic\":" + jsonString(topic);
      } else {
        // Home Assistant's battery binary sensor is on for a low battery.
        json += ",\"value_template\":" +
                jsonString(std::string("{{ 'OFF' if value_json.") + e.field + " == 1 else 'ON' }}") +
                ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"entity_category\":\"diagnostic\"";
      }
      // Readings may expire; the event config below leaves expiry out, since an event has no
      // lasting state.
      json += availability(s) + expiry(s) + device + "}";
      configs.push_back({s.discoveryPrefix + "/" + e.component + "/" + s.receiverTopic + "/" + object + "_" + suffix +
                             "/config",
                         json});
    }
    return configs;
  }
  // An event entity, one a transmitter: each data value its event type,
  // all of them known from the field's width; without a data field, "press".
  std::string types, type = "press";
  const protocols::FieldValue* data = frame.find("data");
  // The bound keeps the list to 256 types at most; a wider field falls back to "press". Four bits
  // give data_0 to data_15.
  if (data != nullptr && data->field->bits <= 8) {
    for (std::uint64_t d = 0; d <= protocols::fieldMax(*data->field); ++d)
      types += std::string(types.empty() ? "" : ",") + "\"data_" + std::to_string(d) + "\"";
    // Home Assistant fills this in from the payload: data 1 becomes data_1, which must be spelled
    // as in the list above.
    type = "data_{{ value_json.data }}";
  } else {
    types = "\"press\"";
  }
  const std::string json = "{\"name\":\"Button\",\"unique_id\":" + jsonString(uniqueBase) +
                           ",\"state_topic\":" + jsonString(topic) + ",\"device_class\":\"button\"" +
                           ",\"event_types\":[" + types + "]" + ",\"value_template\":" +
                           jsonString("{\"event_type\":\"" + type + "\"}") + availability(s) + device + "}";
  configs.push_back({s.discoveryPrefix + "/event/" + s.receiverTopic + "/" + object + "/config", json});
  return configs;
}

std::string discoveryPayload(const MqttSettings& s, int code, const protocols::FrameLayout& layout) {
  const int m = protocols::firstMeasure(layout);
  // A layout without a measure falls back to its first field, and its absent class or unit becomes
  // an empty string below instead of a null pointer.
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
  // Every probe's config repeats the same identifier, so Home Assistant groups the probes under
  // one device, the receiver.
  json += ",\"device\":{\"identifiers\":[" + jsonString(device) + "],\"name\":" +
          jsonString("thermowatch " + s.receiver) +
          ",\"manufacturer\":\"radio433\",\"model\":\"433 MHz temperature-probe receiver\"}}";
  return json;
}

}  // namespace thermowatch
