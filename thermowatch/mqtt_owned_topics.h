// The retained topics this receiver has published on its broker, kept in
// the service's state directory (STATE_DIRECTORY, which systemd sets for
// StateDirectory=) from one run to the next: a receiver renamed, or given
// another prefix, removes what it published under the old one, its status,
// its readings and its Home Assistant configs, which would otherwise stay
// on the broker for ever (Home Assistant showing a dead receiver's sensors).
// Without STATE_DIRECTORY (thermowatch run by hand) nothing is kept.
//
// The record also names the prefixes (topic and discovery) the topics were
// published under ("# under P" lines): only a topic under one of them is
// ever removed, so that a line that names another application's topic (a
// file edited by hand, a copy from elsewhere) never deletes it. A line that
// is no topic this receiver could have published (a wildcard, a control
// character, a CR of a file saved on Windows, outside those prefixes) is
// dropped from the record. Lines beginning with '#' (never in a topic) hold
// what the record keeps beside the topics (the devices announced:
// mqtt_devices.h).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "thermowatch/mqtt_settings.h"

namespace thermowatch {

class OwnedTopics {
 public:
  // Reads the record of `broker` ("mqtt://host:1883") from the state
  // directory, if any; a record of another broker is not this one's. The
  // prefixes of `settings` are added to those recorded (a record of an
  // older thermowatch names none: the topics under these are kept). Lines
  // dropped as no topic of this receiver's are in `dropped()`.
  void load(const std::string& broker, const MqttSettings& settings);
  const std::vector<std::string>& dropped() const { return dropped_; }
  const std::string& path() const { return path_; }
  // The record's lines of what is kept beside the topics ("#device...").
  const std::vector<std::string>& extraLines() const { return extra_; }
  void setExtraLines(std::vector<std::string> lines) { extra_ = std::move(lines); }
  // Whether `topic` is one this receiver may have published and so may
  // remove: a topic name (no wildcard, no control character, valid UTF-8,
  // not empty) under one of the prefixes recorded.
  bool removable(const std::string& topic) const;
  bool enabled() const { return !path_.empty(); }

  // The topics recorded that are not this receiver's now: not under
  // PREFIX/RECEIVER/ nor DISCOVERY/COMPONENT/RECEIVER/ of `settings`.
  std::vector<std::string> notOwned(const MqttSettings& settings) const;
  // The topics recorded under this receiver's name that are not among
  // `published`, all it publishes under `settings` (a probe code left out
  // of THERMOWATCH_MQTT_CODES, a device left out of THERMOWATCH_MQTT_DEVICES,
  // every config with THERMOWATCH_MQTT_DISCOVERY=0).
  std::vector<std::string> notPublished(const MqttSettings& settings, const std::set<std::string>& published) const;
  // Whether `topic` is under PREFIX/RECEIVER/ or DISCOVERY/COMPONENT/RECEIVER/.
  static bool underName(const MqttSettings& settings, const std::string& topic);

  // A retained topic the broker took (`held`), or one cleared; true when
  // the record changed.
  bool note(const std::string& topic, bool held);

  // Writes the record whole (a new file renamed over the old one); false,
  // with `error`, when it cannot.
  bool save(std::string& error) const;
  // A copy to save outside the publisher's lock.
  OwnedTopics snapshot() const { return *this; }

 private:
  std::string path_, broker_;
  std::set<std::string> topics_;
  std::set<std::string> prefixes_;   // topic and discovery prefixes, recorded and current
  std::vector<std::string> dropped_;  // lines read that are no topic of this receiver's
  std::vector<std::string> extra_;
};

}  // namespace thermowatch
