// The retained topics this receiver has published on its broker, kept in
// the service's state directory (STATE_DIRECTORY, which systemd sets for
// StateDirectory=) from one run to the next: a receiver renamed, or given
// another prefix, removes what it published under the old one, its status,
// its readings and its Home Assistant configs, which would otherwise stay
// on the broker for ever (Home Assistant showing a dead receiver's sensors).
// Without STATE_DIRECTORY (thermowatch run by hand) nothing is kept.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "thermowatch/mqtt_settings.h"

namespace thermowatch {

class OwnedTopics {
 public:
  // Reads the record of `broker` ("mqtt://host:1883") from the state
  // directory, if any; a record of another broker is not this one's.
  void load(const std::string& broker);
  bool enabled() const { return !path_.empty(); }

  // The topics recorded that are not this receiver's now: not under
  // PREFIX/RECEIVER/ nor DISCOVERY/COMPONENT/RECEIVER/ of `settings`.
  std::vector<std::string> notOwned(const MqttSettings& settings) const;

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
};

}  // namespace thermowatch
