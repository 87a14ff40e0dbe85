#include "thermowatch/mqtt_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "thermowatch/device_frames.h"

namespace thermowatch {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool wholeNumber(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoul(text.c_str(), nullptr, 10);
  return value <= max;
}

// mqtt://[USER@]HOST[:PORT] or mqtts://..., HOST a name, an IPv4 address or
// an IPv6 one in brackets.
bool parseUrl(const std::string& url, MqttSettings& s, std::string& error) {
  error = "THERMOWATCH_MQTT: '" + url + "' is not mqtt://[USER@]HOST[:PORT] or mqtts://[USER@]HOST[:PORT]";
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    s.tls = true;
    s.port = 8883;
  } else {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    s.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (s.user.empty() || s.user.find(':') != std::string::npos) {
      if (s.user.find(':') != std::string::npos)
        error = "THERMOWATCH_MQTT: a password has no place in the URL: put it in the file "
                "THERMOWATCH_MQTT_PASSWORD_FILE names";
      return false;
    }
  }
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    s.host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    s.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
    if (colon != std::string::npos && port.empty()) return false;
  }
  if (s.host.empty() || s.host.find_first_of("/?#@ ") != std::string::npos) return false;
  if (!port.empty()) {
    unsigned long p = 0;
    if (!wholeNumber(port, 65535, p) || p == 0) return false;
    s.port = static_cast<int>(p);
  }
  return true;
}

// THERMOWATCH_MQTT_DEVICES: "none", or PROTOCOL[:ID] items, comma-separated.
bool parseDevices(const std::string& list, MqttSettings& s, std::string& error) {
  const std::string name = "THERMOWATCH_MQTT_DEVICES: ";
  s.allDevices = false;
  s.devices.clear();
  if (list == "none") return true;
  std::string known;
  for (const protocols::Protocol* p : deviceProtocols()) known += std::string(known.empty() ? "" : ", ") + p->name;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t colon = item.find(':');
    const std::string protocol = item.substr(0, colon);
    if (protocol.empty()) {
      error = name + "'" + list + "' is not a list of PROTOCOL or PROTOCOL:ID, as nexus:171,ev1527 (or none)";
      return false;
    }
    const protocols::Protocol* p = protocols::findProtocol(protocol);
    if (!isDeviceProtocol(p)) {
      error = name + "'" + protocol + "' in '" + list + "' is not a protocol thermowatch hears beside the probe (" +
              known + ")";
      return false;
    }
    DeviceChoice choice{p, true, 0};
    if (colon != std::string::npos) {
      const int key = keyField(p->layout);
      const std::uint64_t max = key < 0 ? 0 : protocols::fieldMax(p->layout.fields[key]);
      const std::string id = item.substr(colon + 1);
      unsigned long v = 0;
      if (key < 0 || !wholeNumber(id, static_cast<unsigned long>(std::min<std::uint64_t>(max, ULONG_MAX)), v)) {
        error = name + "'" + id + "' in '" + list + "' is not an id of " + p->name + ", from 0 to " +
                std::to_string(max);
        return false;
      }
      choice = {p, false, v};
    }
    s.devices.push_back(choice);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

bool publishesDevice(const MqttSettings& s, const protocols::DecodedFrame& frame) {
  if (s.allDevices) return true;
  const int key = keyField(*frame.layout);
  for (const DeviceChoice& c : s.devices) {
    if (c.protocol != frame.protocol) continue;
    if (c.anyId || (key >= 0 && frame.values[static_cast<std::size_t>(key)].raw == c.id)) return true;
  }
  return false;
}

bool publishesAnyDevice(const MqttSettings& s) { return s.allDevices || !s.devices.empty(); }

std::string topicLevel(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out += kept ? c : '_';
  }
  return out.empty() ? "_" : out;
}

bool readMqttSettings(MqttSettings& s, std::string& error) {
  const std::string url = env("THERMOWATCH_MQTT");
  s.enabled = !url.empty();
  if (!s.enabled) return true;
  if (!parseUrl(url, s, error)) return false;

  const std::string passwordFile = env("THERMOWATCH_MQTT_PASSWORD_FILE");
  if (!passwordFile.empty()) {
    if (s.user.empty()) {
      error = "THERMOWATCH_MQTT_PASSWORD_FILE: a password goes with a user: give mqtt://USER@HOST";
      return false;
    }
    std::ifstream in(passwordFile);
    if (!in) {
      error = "THERMOWATCH_MQTT_PASSWORD_FILE: cannot read '" + passwordFile + "': " + std::strerror(errno);
      return false;
    }
    std::getline(in, s.password);
    if (!s.password.empty() && s.password.back() == '\r') s.password.pop_back();
  }
  s.ca = env("THERMOWATCH_MQTT_CA");
  if (!s.ca.empty()) {
    if (!s.tls) {
      error = "THERMOWATCH_MQTT_CA: a CA goes with TLS: give mqtts://";
      return false;
    }
    if (access(s.ca.c_str(), R_OK) != 0) {
      error = "THERMOWATCH_MQTT_CA: cannot read '" + s.ca + "': " + std::strerror(errno);
      return false;
    }
  }
  const std::string prefix = env("THERMOWATCH_MQTT_PREFIX");
  if (!prefix.empty()) {
    if (prefix.find_first_of("+#") != std::string::npos || prefix.front() == '/' || prefix.back() == '/') {
      error = "THERMOWATCH_MQTT_PREFIX: '" + prefix + "' is not a topic prefix (no '+', '#', or '/' at either end)";
      return false;
    }
    s.prefix = prefix;
  }
  s.receiver = env("ENGINE_STATE_RECEIVER");
  if (s.receiver.empty()) {
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) == 0) s.receiver = host;
  }
  s.receiverTopic = topicLevel(s.receiver);

  const std::string discovery = env("THERMOWATCH_MQTT_DISCOVERY");
  if (!discovery.empty()) {
    if (discovery != "0" && discovery != "1") {
      error = "THERMOWATCH_MQTT_DISCOVERY: '" + discovery + "' is neither 0 (off) nor 1 (on)";
      return false;
    }
    s.discovery = discovery == "1";
  }
  const std::string discoveryPrefix = env("THERMOWATCH_MQTT_DISCOVERY_PREFIX");
  if (!discoveryPrefix.empty()) {
    if (discoveryPrefix.find_first_of("+#") != std::string::npos) {
      error = "THERMOWATCH_MQTT_DISCOVERY_PREFIX: '" + discoveryPrefix + "' is not a topic prefix";
      return false;
    }
    s.discoveryPrefix = discoveryPrefix;
  }
  const std::string expire = env("THERMOWATCH_MQTT_EXPIRE_AFTER");
  if (!expire.empty()) {
    unsigned long v = 0;
    if (!wholeNumber(expire, 31536000, v) || v == 0) {
      error = "THERMOWATCH_MQTT_EXPIRE_AFTER: '" + expire + "' is not a whole number of seconds from 1 to 31536000";
      return false;
    }
    s.expireAfter = static_cast<unsigned>(v);
  }
  const std::string codes = env("THERMOWATCH_MQTT_CODES");
  if (!codes.empty()) {
    s.codes.assign(protocols::kProbeCodes, false);
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = codes.find(',', start);
      unsigned long code = 0;
      if (!wholeNumber(codes.substr(start, comma - start), protocols::kProbeCodes - 1, code)) {
        error = "THERMOWATCH_MQTT_CODES: '" + codes + "' is not a list of probe codes from 0 to " +
                std::to_string(protocols::kProbeCodes - 1) + ", as 1,5,9";
        return false;
      }
      s.codes[code] = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const std::string devices = env("THERMOWATCH_MQTT_DEVICES");
  if (!devices.empty() && !parseDevices(devices, s, error)) return false;
  const std::string queue = env("THERMOWATCH_MQTT_QUEUE");
  if (!queue.empty()) {
    unsigned long v = 0;
    if (!wholeNumber(queue, 1000000, v) || v == 0) {
      error = "THERMOWATCH_MQTT_QUEUE: '" + queue + "' is not a number of readings from 1 to 1000000";
      return false;
    }
    s.queue = static_cast<unsigned>(v);
  }
  return true;
}

const char kMqttHelp[] =
    "MQTT (each good reading published, each probe announced to Home Assistant):\n"
    "  THERMOWATCH_MQTT=URL     mqtt://[USER@]HOST[:PORT] or mqtts://... (TLS); unset:\n"
    "                           nothing is published\n"
    "  THERMOWATCH_MQTT_PASSWORD_FILE=FILE  the password, first line of FILE\n"
    "  THERMOWATCH_MQTT_CA=FILE  the CA that signed the broker's certificate (mqtts)\n"
    "  THERMOWATCH_MQTT_PREFIX=P  topics P/RECEIVER/probe/CODE and P/RECEIVER/status\n"
    "                           (default thermowatch; RECEIVER is ENGINE_STATE_RECEIVER,\n"
    "                           else the host name, each other character than letters,\n"
    "                           digits, _ and - made _)\n"
    "  THERMOWATCH_MQTT_DISCOVERY=0  no Home Assistant discovery (default 1)\n"
    "  THERMOWATCH_MQTT_DISCOVERY_PREFIX=P  discovery topics under P (homeassistant)\n"
    "  THERMOWATCH_MQTT_EXPIRE_AFTER=S  a probe unheard for S seconds shows unavailable\n"
    "  THERMOWATCH_MQTT_CODES=1,5,9  publish these probe codes only (php gets all)\n"
    "  THERMOWATCH_MQTT_DEVICES=LIST  the other devices heard beside the probe\n"
    "                           (Nexus-family sensors, EV1527 remotes: README) that\n"
    "                           are published: PROTOCOL (each of it) or PROTOCOL:ID,\n"
    "                           comma-separated, as nexus:171,ev1527; none for none\n"
    "                           (default: every one heard)\n"
    "  THERMOWATCH_MQTT_QUEUE=N  readings kept while the broker is away (1000)\n"
    "\n";

}  // namespace thermowatch
