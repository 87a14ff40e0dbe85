// thermowatch's MQTT settings, read from the environment (the service's
// settings file). With THERMOWATCH_MQTT unset nothing is published and no
// connection is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/environment_help.h"
#include "protocols/decoded_frame.h"
#include "protocols/probe.h"
#include "protocols/protocol_list.h"

namespace thermowatch {

constexpr unsigned kDefaultMqttQueue = 1000;

// One item of THERMOWATCH_MQTT_DEVICES: a protocol, with one id or any.
struct DeviceChoice {
  const protocols::Protocol* protocol;
  bool anyId;
  std::uint64_t id;
};

struct MqttSettings {
  bool enabled = false;
  bool tls = false;          // mqtts://
  std::string host;
  int port = 1883;
  std::string user;          // from the URL
  std::string password;      // from THERMOWATCH_MQTT_PASSWORD_FILE
  std::string passwordFile;  // its path
  // What its first line holds beyond a password typed by hand (a
  // byte-order mark, blanks at an end, a CR, further lines), in words;
  // said with a broker's refusal of the login. Empty for none.
  std::string passwordNotes;
  std::string ca;            // THERMOWATCH_MQTT_CA: a private CA for mqtts
  std::string prefix = "thermowatch";
  std::string receiver;       // as the readings name it: ENGINE_STATE_RECEIVER, else the host name
  std::string receiverTopic;  // the same, as a topic level
  bool discovery = true;
  std::string discoveryPrefix = "homeassistant";
  unsigned expireAfter = 0;   // seconds; 0: none
  std::vector<bool> codes = std::vector<bool>(protocols::kProbeCodes, true);  // the probe codes published
  unsigned queue = kDefaultMqttQueue;  // readings held while the broker is away
  // The other devices published (THERMOWATCH_MQTT_DEVICES): every one
  // heard, or those chosen (none: "none").
  bool allDevices = true;
  std::vector<DeviceChoice> devices;
};

// Whether a frame of a device heard beside the probe is published: its
// protocol and its key (device_frames.h) chosen, or every device.
bool publishesDevice(const MqttSettings& settings, const protocols::DecodedFrame& frame);
// Whether THERMOWATCH_MQTT_DEVICES names the device that sent `frame` by
// its id (PROTOCOL:ID), not as one of a whole protocol.
bool namesDevice(const MqttSettings& settings, const protocols::DecodedFrame& frame);
// Whether any device beside the probe can be published at all.
bool publishesAnyDevice(const MqttSettings& settings);

// Reads the settings; false with `error` for an unusable one (a settings
// error, status 2). A password file is read here, at start.
bool readMqttSettings(MqttSettings& settings, std::string& error);

// `name` as one topic level: letters, digits, '_' and '-' are kept, every
// other byte becomes '_' (an empty name is "_").
std::string topicLevel(const std::string& name);

// MQTT's limit on a topic's length, in bytes.
constexpr std::size_t kMaxTopicBytes = 65535;

// `text` as a message may show it: anything before its last '@' after
// what looks like a scheme ("tcp://", "mqtt:/", "mqtts//"), or from the
// start without one, made "***"; with no '@', anything after a ':' not
// followed by a port's digits alone made "***": a password put in a URL of
// any shape is never echoed.
std::string withoutUserinfo(const std::string& text);

// The length of the UTF-8 sequence at text[i] (i < size), 0 when no valid
// one begins there.
std::size_t utf8Sequence(const std::string& text, std::size_t i);
// Whether `text` is valid UTF-8 (no overlong form, no surrogate).
bool validUtf8(const std::string& text);

// The MQTT settings, one row each, for --help and the manual page.
const cli::EnvironmentTable& mqttVariables();

}  // namespace thermowatch
