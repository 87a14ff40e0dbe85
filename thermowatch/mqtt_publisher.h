// thermowatch's MQTT connection, beside the receiver: libmosquitto (the
// broker's authors' client, in Debian) runs it on its own network thread,
// with its own reconnect and back-off, so that listening never waits on the
// network. A reading is put in a bounded queue and goes out from there, in
// order, one at a time (QoS 1, retained), each taken off the queue once the
// broker has acknowledged it; while the broker is away the queue holds
// `settings.queue` readings, the oldest dropped first, and one line says how
// many were dropped when the broker is back (or at the stop).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocols/decoded_frame.h"
#include "protocols/probe.h"
#include "thermowatch/mqtt_devices.h"
#include "thermowatch/mqtt_messages.h"
#include "thermowatch/mqtt_owned_topics.h"
#include "thermowatch/mqtt_settings.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
typedef struct mqtt5__property mosquitto_property;

namespace thermowatch {

// How long a clean stop waits for the queue to go out.
constexpr unsigned kMqttStopMillis = 2000;
// Home Assistant's "online" on its status topic, which anyone on the
// broker can send, re-announces every config at most once in this many
// seconds: one more within them is done when they are over.
constexpr unsigned kMqttReannounceSeconds = 10;
// How old an event (a remote's press) may be when it goes out: older, an
// automation it fires (a light, a door) would act late; it is dropped and
// counted instead, whatever held it (a broker that stalls, the queue).
constexpr unsigned kMqttEventMaxAgeMillis = 3000;

// How often, at most, the record of the devices announced is written only
// because one was heard again (it is written at once when one is announced
// or forgotten, and at the stop).
constexpr unsigned kMqttDevicesSaveMinutes = 10;

class MqttPublisher {
 public:
  // Starts the connection (a broker that is away is tried again, with
  // back-off). Null, with `error`, when the library cannot start.
  static std::unique_ptr<MqttPublisher> start(const MqttSettings& settings, std::string& error);
  ~MqttPublisher();

  // Queues a reading heard at `wallNanos` (CLOCK_REALTIME); never blocks on
  // the network. Codes THERMOWATCH_MQTT_CODES leaves out are not published.
  // A frame of another device (device_frames.h): its reading, retained, or
  // its event, not retained, unless THERMOWATCH_MQTT_DEVICES leaves it out;
  // its Home Assistant configs once it is known to be real, a sensor's
  // reading held until then (mqtt_devices.h). An event goes out fresh or
  // not at all (kMqttEventMaxAgeMillis).
  void publish(const protocols::DecodedFrame& frame, std::int64_t wallNanos);

  // A clean stop: the queue gets up to kMqttStopMillis to go out, then
  // "offline" is published and the connection closed. With no connection,
  // the network thread goes on trying until the process ends. Safe from two
  // threads at once: true for the caller that stopped, false for one that
  // came while another was stopping (it returns once that stop is done).
  bool stop();

 private:
  struct Message {
    std::string topic, payload;
    bool retain;  // a reading (or an empty payload: the topic cleared); else an event
    std::chrono::steady_clock::time_point heard;
  };
  explicit MqttPublisher(const MqttSettings& settings) : s_(settings) {}
  static void onConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property* props);
  static void onDisconnect(mosquitto*, void* self, int rc, const mosquitto_property* props);
  static void onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property* props);
  static void onUnsubscribe(mosquitto*, void* self, int mid, const mosquitto_property* props);
  void askAlive();          // with mutex_ held: a round trip that shows the broker answers
  void sayStale(bool atStop);  // with mutex_ held: at once, then at most once a minute, or at the stop
  static std::string connackText(int protocol, int rc);
  void connectFirst();      // on the network thread
  void stopOnce();
  // The kinds of topic whose refusals are said apart.
  enum class Kind { status, discovery, reading };
  void sayPublishError(int rc, const std::string& topic, Kind kind);  // with mutex_ held
  void countRefused(bool removal);  // with mutex_ held: a reading (or a removal) refused or too large, dropped
  const char* keptForRetry() const;  // what becomes of a removal not acknowledged, in words
  static bool isRemoval(const Message& m) { return m.retain && m.payload.empty(); }
  void sayRefused(bool atStop);  // with mutex_ held: at most once a minute, or at the stop
  static void onMessage(mosquitto*, void* self, const mosquitto_message* m);
  static void onLog(mosquitto*, void* self, int level, const char* text);
  std::string withTlsReason(int rc);  // the library's words, with OpenSSL's reason for a TLS error
  void announce(const DiscoveryConfig& config, bool probe);  // with mutex_ held
  void announceHeard();     // with mutex_ held: every config announced so far
  void republishStates();   // with mutex_ held: delivered_, but for the topics the queue holds
  void publishConfig(const DiscoveryConfig& config);  // with mutex_ held
  void sayForgotten(bool atStop);  // with mutex_ held
  void timer();             // the thread of the re-announce and of the record of owned_
  void noteOwned(const std::string& topic, bool held);  // with mutex_ held
  void saveDevices(std::chrono::steady_clock::time_point now);  // with mutex_ held: the record of devices_, by the timer
  void checkOldTopics();    // with mutex_ held, connected: asks whether another receiver uses an old name
  void decideOldTopics();   // with mutex_ held: the answer came; removes what was published under it, or not
  void queue(Message message);  // with mutex_ held
  void pump();              // with mutex_ held: sends the head when nothing is in flight
  void sayDropped();        // with mutex_ held
  void sayTakenLosses(bool atStop);  // with mutex_ held: at most once a minute, or at the stop
  void run();               // the network thread

  MqttSettings s_;
  std::string clientId_;
  mosquitto* mosq_ = nullptr;
  int protocol_ = 5;        // MQTT_PROTOCOL_V5, or V311 once a broker refused 5
  std::set<std::pair<Kind, int>> saidRefusals_;      // PUBACK reason codes said, a kind of topic each
  std::set<std::pair<Kind, int>> saidPublishErrors_; // the library's publish errors said, the same
  std::map<int, std::string> otherTopics_;  // the status and discovery messages in flight, by id
  unsigned long refusedReadings_ = 0;  // readings refused or too large, not yet said
  unsigned long refusedRemovals_ = 0;  // removals of retained topics refused, not yet said
  std::chrono::steady_clock::time_point refusedSaidAt_;
  bool saidTakenOver_ = false;     // another client's use of the id said
  bool checkingName_ = false;      // subscribed to our own status at the first connection
  unsigned long takenLosses_ = 0;  // connections lost to it since, not yet said
  std::chrono::steady_clock::time_point takenSaidAt_;
  bool quietAway_ = false;         // lost to it: neither the loss nor the connection said
  std::chrono::steady_clock::time_point connectedAt_;
  unsigned shortConnections_ = 0;  // connections lost soon after they were made, in a row
  bool retryIn311_ = false;
  unsigned refusedTries_ = 0;       // refusals in a row, MQTT 5
  std::once_flag stopOnce_;
  std::mutex mutex_;
  std::mutex tlsMutex_;
  std::string tlsReason_;  // OpenSSL's last error, from the library's log
  std::deque<Message> queue_;
  int inFlight_ = -1;  // message id of the queue's head once sent, until acknowledged
  std::chrono::steady_clock::time_point headSentAt_;
  // An event goes out only once the broker has answered a packet sent
  // after it was heard: one that stalls (connected, answering nothing)
  // would take it and pass it on when it wakes, late.
  std::chrono::steady_clock::time_point provenAlive_;  // when the last packet it answered was sent
  int aliveMid_ = -1;  // the round trip asked for (an UNSUBSCRIBE), until answered
  std::chrono::steady_clock::time_point aliveSentAt_;
  unsigned long staleEvents_ = 0;  // events too old to go out, not yet said
  std::chrono::steady_clock::time_point staleSaidAt_;
  bool saidStale_ = false;
  bool connected_ = false;
  bool everConnected_ = false;
  bool saidAway_ = false;   // "cannot reach" or "lost" said since the last connection
  int saidRefusal_ = 0;     // the CONNACK refusal said, until a connection succeeds
  unsigned long dropped_ = 0;       // readings dropped from the full queue, the broker away
  unsigned long droppedUp_ = 0;     // the same, the broker connected (slower than the readings)
  unsigned long droppedRemovals_ = 0;  // removals of retained topics dropped from the full queue
  std::chrono::steady_clock::time_point droppedSaidAt_;
  unsigned long lateEvents_ = 0;  // events not sent: the broker was away when they were heard
  std::vector<DiscoveryConfig> announced_;  // the probes', in the order first needed
  std::set<std::string> announcedTopics_;
  // The last reading the broker acknowledged on each topic (a probe's, a
  // sensor's): what a broker that lost its retained messages gets again.
  // With when it was heard: one older than the expiry is not sent again.
  struct Delivered {
    std::string payload;
    std::chrono::steady_clock::time_point heard;
  };
  std::map<std::string, Delivered> delivered_;
  HeardDevices devices_;   // the other devices
  std::string forgottenFirst_;     // the first device forgotten to make room, not yet said
  unsigned long forgotten_ = 0;    // devices forgotten, not yet said
  std::chrono::steady_clock::time_point forgottenSaidAt_;
  bool saidForgotten_ = false;
  std::chrono::steady_clock::time_point announcedAt_;  // the last announce of every config
  bool reannounceDue_ = false;     // an "online" came within kMqttReannounceSeconds of it
  OwnedTopics owned_;       // the retained topics published, kept from one run to the next
  bool ownedChanged_ = false;
  bool devicesDirty_ = false;  // a device heard since the record of devices_ was last made
  std::chrono::steady_clock::time_point devicesSavedAt_;  // not yet saved (by the timer's thread, off the lock)
  bool saidOwnedError_ = false;
  std::vector<std::string> oldTopics_;  // owned_ under another name or prefix
  std::set<std::string> oldStatuses_;   // their status topics, read at the connection
  std::string oldInUse_;                // one of them retained "online": another receiver's now
  int oldCheckMid_ = -1;                // the UNSUBSCRIBE whose answer decides
  bool oldDecided_ = false;
  bool checkedUnpublished_ = false;     // what the settings no longer publish, removed
  std::condition_variable tick_;
  std::thread timer_;
  bool stopped_ = false;
  bool ending_ = false;     // a disconnect of ours: the network thread ends
  bool saidFatal_ = false;
  std::chrono::steady_clock::time_point started_;
  std::condition_variable wake_;
  std::thread network_;
  int offlineMid_ = -1;  // the stop's "offline", until acknowledged
  bool offlineAcked_ = false;
};

}  // namespace thermowatch
