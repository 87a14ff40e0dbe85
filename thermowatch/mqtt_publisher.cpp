#include "thermowatch/mqtt_publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "thermowatch/device_frames.h"
#include "thermowatch/mqtt_messages.h"
#include "thermowatch/printable_text.h"

namespace thermowatch {
namespace {

constexpr int kKeepAliveSeconds = 30;

// How libmosquitto's reason codes (MQTT 5) say a refusal; past 0x80 only.
constexpr int kFirstRefusal = 0x80;
// The largest packet thermowatch takes from the broker, announced in the
// CONNECT: Home Assistant's "online" and the acknowledgements are a few
// bytes; a broker speaking MQTT 5 drops, unsent, any message larger.
constexpr std::uint32_t kMaxIncomingPacket = 16384;

std::string where(const MqttSettings& s) {
  // An IPv6 address in brackets, as in the URL: its colons are not the port's.
  const std::string host = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
  return (s.tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(s.port);
}

std::string errorText(int rc) { return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc); }

// The machine's id (systemd's /etc/machine-id, else D-Bus's copy), its
// first 12 hex digits; else 12 random ones: two receivers of one name in
// two containers, each with pid 1, still differ.
std::string machinePart() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char id[64] = {0};
    const bool read = std::fgets(id, sizeof id, f) != nullptr;
    std::fclose(f);
    std::string text = read ? id : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() >= 12 && text.find_first_not_of("0123456789abcdef") == std::string::npos) return text.substr(0, 12);
  }
  unsigned char bytes[6] = {0};
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (f != nullptr) {
    if (std::fread(bytes, 1, sizeof bytes, f) != sizeof bytes) std::memset(bytes, 0, sizeof bytes);
    std::fclose(f);
  }
  char hex[13];
  for (int i = 0; i < 6; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  return hex;
}

}  // namespace

std::unique_ptr<MqttPublisher> MqttPublisher::start(const MqttSettings& settings, std::string& error) {
  mosquitto_lib_init();
  std::unique_ptr<MqttPublisher> p(new MqttPublisher(settings));
  // One a machine, a receiver and a process.
  p->clientId_ = "thermowatch-" + settings.receiverTopic + "-" + machinePart() + "-" + std::to_string(getpid());
  p->mosq_ = mosquitto_new(p->clientId_.c_str(), true, p.get());
  if (p->mosq_ == nullptr) {
    error = "MQTT: cannot start the client: out of memory";
    return nullptr;
  }
  mosquitto* m = p->mosq_;
  mosquitto_connect_v5_callback_set(m, onConnect);
  mosquitto_disconnect_v5_callback_set(m, onDisconnect);
  mosquitto_publish_v5_callback_set(m, onPublish);
  mosquitto_unsubscribe_v5_callback_set(m, onUnsubscribe);
  mosquitto_message_callback_set(m, onMessage);
  mosquitto_log_callback_set(m, onLog);
  // MQTT 5 first: its acknowledgements say a refusal (an ACL), and its
  // CONNECT can bound what the broker sends. A broker of 3.1.1 only is
  // asked again in 3.1.1 (onConnect).
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // The library's own reconnect: 1 s, then 4, 9, 16 s apart (its "exponential"
  // back-off grows as the square of the tries), at most a minute apart.
  mosquitto_reconnect_delay_set(m, 1, 60, true);
  const std::string status = statusTopic(settings);
  mosquitto_will_set(m, status.c_str(), 7, "offline", 1, true);
  int rc = MOSQ_ERR_SUCCESS;
  if (!settings.user.empty())
    rc = mosquitto_username_pw_set(m, settings.user.c_str(),
                                   settings.password.empty() ? nullptr : settings.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && settings.tls) {
    if (settings.ca.empty()) {
      rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(m, settings.ca.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("MQTT: ") + mosquitto_strerror(rc);
    return nullptr;
  }
  mosquitto_threaded_set(m, true);
  p->owned_.load(where(settings), settings);
  const std::vector<std::string>& dropped = p->owned_.dropped();
  if (!dropped.empty()) {
    // Lines no receiver's run wrote (edited by hand, another application's
    // topics, wildcards, a CR): never removed from the broker, dropped from
    // the record, said once here.
    std::string shown;
    for (std::size_t i = 0; i < dropped.size() && i < 3; ++i)
      shown += (i == 0 ? "'" : ", '") + printable(dropped[i]) + "'";
    if (dropped.size() > 3) shown += ", ...";
    std::fprintf(stderr,
                 "thermowatch: MQTT: '%s' held %zu line%s that %s no retained topic this receiver published under "
                 "its prefixes (%s): dropped from it, removed from no broker\n",
                 printable(p->owned_.path()).c_str(), dropped.size(), dropped.size() == 1 ? "" : "s",
                 dropped.size() == 1 ? "is" : "are", shown.c_str());
    p->ownedChanged_ = true;
  }
  p->started_ = std::chrono::steady_clock::now();
  if (p->owned_.enabled()) {
    // The devices announced by an earlier run, still this receiver's: the
    // bound counts them, and a sensor among them is published at its first
    // reading. Those past the bound are forgotten now, their topics cleared
    // once the broker is there.
    const HeardDevices::Restored restored =
        p->devices_.restore(settings, p->owned_.extraLines(), p->started_, std::time(nullptr));
    for (const std::string& topic : restored.removals) {
      p->queue({topic, "", true, p->started_});
      p->delivered_.erase(topic);
    }
    if (!restored.forgotten.empty()) {
      // The first said in full, the rest counted, as when heard.
      p->forgottenFirst_ = restored.forgotten.front();
      p->forgotten_ = 1;
      p->sayForgotten(false);
      p->forgotten_ = restored.forgotten.size() - 1;
    }
    p->saveDevices(p->started_);
  }
  // The name is resolved and the connection made on the network thread: a
  // nameserver that never answers delays neither listening nor READY=1.
  // A thread that cannot be made (a memory limit too low for its stack,
  // too many threads) is the library's start failing: said by the caller,
  // and listening goes on without MQTT.
  try {
    p->timer_ = std::thread([raw = p.get()] { raw->timer(); });
    p->network_ = std::thread([raw = p.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    error = std::string("MQTT: cannot start the network thread: ") + std::strerror(e.code().value());
    return nullptr;
  }
  return p;
}

void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text) {
  // The library says a TLS failure as "A TLS error occurred." alone; the
  // reason OpenSSL gave comes through its log, as "OpenSSL Error[0]: ...".
  if (level != MOSQ_LOG_ERR || text == nullptr || std::strncmp(text, "OpenSSL Error", 13) != 0) return;
  auto* p = static_cast<MqttPublisher*>(self);
  // A mutex of its own: the library logs from calls made with mutex_ held.
  std::lock_guard<std::mutex> lock(p->tlsMutex_);
  const char* reason = std::strstr(text, "]: ");
  p->tlsReason_ = reason != nullptr ? reason + 3 : text;
}

std::string MqttPublisher::withTlsReason(int rc) {
  std::string text = errorText(rc);
  if (rc != MOSQ_ERR_TLS) return text;
  std::lock_guard<std::mutex> lock(tlsMutex_);
  if (!tlsReason_.empty()) text += " (" + tlsReason_ + ")";
  return text;
}

void MqttPublisher::connectFirst() {
  mosquitto_property* props = nullptr;
  mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxIncomingPacket);
  // The library keeps the properties for its reconnects.
  const int rc = mosquitto_connect_bind_v5(mosq_, s_.host.c_str(), s_.port, kKeepAliveSeconds, nullptr, props);
  mosquitto_property_free_all(&props);
  if (rc == MOSQ_ERR_SUCCESS) return;
  // A broker that is away now is tried again by the loop: not an error.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped_ && !saidAway_)
    std::fprintf(stderr, "thermowatch: MQTT: cannot reach the broker %s yet (%s); readings wait for it\n",
                 where(s_).c_str(), withTlsReason(rc).c_str());
  saidAway_ = true;
}

void MqttPublisher::run() {
  connectFirst();
  // The library's own loop, with its reconnect and back-off, on a thread of
  // ours: unlike its loop_start, it also reconnects when the very first
  // connection failed.
  for (;;) {
    const int rc = mosquitto_loop_forever(mosq_, 1000, 1);
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a disconnect of ours (a stop with a connection, the destructor)
    // ends the thread; with no connection a stopped publisher's thread goes
    // on trying until the process ends: ending on its own while the process
    // exits, it would race the exit.
    if (ending_) return;
    if (retryIn311_) {
      // Refused MQTT 5 (onConnect): asked again at once in 3.1.1, which
      // carries no CONNECT properties (the library refuses to reconnect
      // with those it kept), so connected anew without them.
      retryIn311_ = false;
      lock.unlock();
      mosquitto_connect_bind_v5(mosq_, s_.host.c_str(), s_.port, kKeepAliveSeconds, nullptr, nullptr);
      continue;
    }
    if (saidRefusal_ != 0 && rc == MOSQ_ERR_PROTOCOL) {
      // An MQTT 5 refusal (the library's loop ends on its reason codes, as
      // on an error), said by onConnect: tried again as the library would,
      // 1, 4, 9 s... apart, at most a minute.
      ++refusedTries_;
      const auto wait = std::chrono::seconds(std::min(60u, refusedTries_ * refusedTries_));
      if (wake_.wait_for(lock, wait, [this] { return ending_; })) return;
      lock.unlock();
      mosquitto_reconnect_async(mosq_);
      continue;
    }
    // Only what the library holds for fatal (a TLS handshake that fails,
    // say) ends its loop: said once, tried again a minute later.
    if (!saidFatal_)
      std::fprintf(stderr, "thermowatch: MQTT: the connection to %s failed: %s; trying again every minute\n",
                   where(s_).c_str(), withTlsReason(rc).c_str());
    saidFatal_ = true;
    if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return ending_; })) return;
    lock.unlock();
    mosquitto_reconnect_async(mosq_);
  }
}

void MqttPublisher::saveDevices(std::chrono::steady_clock::time_point now) {
  owned_.setExtraLines(devices_.records(now, std::time(nullptr)));
  devicesDirty_ = false;
  devicesSavedAt_ = now;
  ownedChanged_ = true;
  tick_.notify_all();
}

void MqttPublisher::noteOwned(const std::string& topic, bool held) {
  if (!owned_.note(topic, held)) return;
  ownedChanged_ = true;
  tick_.notify_all();
}

void MqttPublisher::timer() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (ownedChanged_) {
      // Saved off the lock: a slow disk never holds the listening up.
      ownedChanged_ = false;
      const OwnedTopics copy = owned_.snapshot();
      lock.unlock();
      std::string error;
      const bool saved = copy.save(error);
      lock.lock();
      if (!saved && !saidOwnedError_)
        std::fprintf(stderr,
                     "thermowatch: MQTT: %s; the retained topics published are not kept, and a rename will not "
                     "remove them\n",
                     error.c_str());
      saidOwnedError_ = saidOwnedError_ || !saved;
      continue;
    }
    if (ending_ || stopped_) return;
    if (!reannounceDue_) {
      tick_.wait(lock);
      continue;
    }
    const auto at = announcedAt_ + std::chrono::seconds(kMqttReannounceSeconds);
    if (std::chrono::steady_clock::now() < at) {
      tick_.wait_until(lock, at);
      continue;
    }
    reannounceDue_ = false;
    announcedAt_ = std::chrono::steady_clock::now();
    if (connected_ && s_.discovery) announceHeard();
  }
}

MqttPublisher::~MqttPublisher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  tick_.notify_all();
  if (timer_.joinable()) timer_.join();
  if (network_.joinable()) {
    // Still trying to reach a broker, asleep between tries: the disconnect
    // ends its loop at the next one.
    mosquitto_disconnect(mosq_);
    network_.join();
  }
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  mosquitto_lib_cleanup();
}

void MqttPublisher::onConnect(mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  if ((rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == 1) && p->protocol_ == MQTT_PROTOCOL_V5) {
    // A broker of MQTT 3.1.1 (or 3.1) only: its refusal of version 5 is
    // "unacceptable protocol version" (1). Asked again in 3.1.1 at the
    // library's next try, which then carries no refusal.
    p->protocol_ = MQTT_PROTOCOL_V311;
    p->retryIn311_ = true;
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    std::fprintf(stderr,
                 "thermowatch: MQTT: the broker %s does not speak MQTT 5; connecting in MQTT 3.1.1, which "
                 "says no refusal of a reading\n",
                 where(p->s_).c_str());
    return;
  }
  if (rc != 0) {
    // Refused: said once until a connection succeeds; the library tries again.
    if (p->saidRefusal_ != rc) {
      // A login refused, with a password file that holds more than a
      // password typed by hand: what it holds is said with the refusal.
      const bool login = rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED ||
                         (p->protocol_ != MQTT_PROTOCOL_V5 && (rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD ||
                                                               rc == CONNACK_REFUSED_NOT_AUTHORIZED));
      const std::string notes = login && !p->s_.passwordNotes.empty()
                                    ? " (the password file '" + printable(p->s_.passwordFile) + "' holds " +
                                          p->s_.passwordNotes + ")"
                                    : "";
      std::fprintf(stderr, "thermowatch: MQTT: the broker %s refused the connection: %s%s; listening goes on\n",
                   where(p->s_).c_str(), connackText(p->protocol_, rc).c_str(), notes.c_str());
    }
    p->saidRefusal_ = rc;
    return;
  }
  if (p->saidAway_ || p->saidRefusal_ != 0 || p->saidFatal_)
    std::fprintf(stderr, "thermowatch: MQTT: connected to the broker %s\n", where(p->s_).c_str());
  p->saidFatal_ = false;
  p->quietAway_ = false;
  p->connected_ = true;
  p->connectedAt_ = std::chrono::steady_clock::now();
  p->provenAlive_ = p->connectedAt_;  // it has just answered
  p->aliveMid_ = -1;
  const bool first = !p->everConnected_;
  p->everConnected_ = true;
  p->saidAway_ = false;
  p->saidRefusal_ = 0;
  p->refusedTries_ = 0;
  const std::string status = statusTopic(p->s_);
  // At the first connection, the status the broker holds for this name,
  // before ours replaces it: "online" there is another receiver's of the
  // same name (or this one's, killed moments ago without its will yet).
  if (first && mosquitto_subscribe(m, nullptr, status.c_str(), 1) == MOSQ_ERR_SUCCESS) p->checkingName_ = true;
  int mid = 0;
  if (mosquitto_publish(m, &mid, status.c_str(), 6, "online", 1, true) == MOSQ_ERR_SUCCESS)
    p->otherTopics_[mid] = status;
  if (!p->oldDecided_) p->checkOldTopics();
  if (p->s_.discovery) {
    const std::string ha = homeAssistantStatusTopic(p->s_);
    mosquitto_subscribe(m, nullptr, ha.c_str(), 1);
    // Announced again on every connection: a broker that lost its retained
    // messages gets them back.
    p->announceHeard();
    p->announcedAt_ = std::chrono::steady_clock::now();
  }
  // And the last reading of each probe and sensor, which such a broker
  // lost too: Home Assistant shows them at once, not when each is heard
  // again.
  p->republishStates();
  p->sayDropped();
  p->pump();
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  const bool wasConnected = p->connected_;
  p->connected_ = false;
  p->aliveMid_ = -1;
  p->oldCheckMid_ = -1;  // asked again at the next connection
  const bool saidBefore = p->saidTakenOver_;
  if (rc == MQTT_RC_SESSION_TAKEN_OVER && !p->saidTakenOver_) {
    // Another client connected with this one's id: two receivers of one
    // name and one pid on machines that share a machine id (a copied
    // image). The broker would part them in turn for ever.
    std::fprintf(stderr,
                 "thermowatch: MQTT: another client took this receiver's client id %s on the broker %s; give "
                 "each receiver its own ENGINE_STATE_RECEIVER or machine id\n",
                 p->clientId_.c_str(), where(p->s_).c_str());
    p->saidTakenOver_ = true;
    p->takenSaidAt_ = std::chrono::steady_clock::now();
    p->quietAway_ = true;
  }
  // A broker that closes the connection without a word (mosquitto 2.0 does
  // so to the older of two clients of one id): each connection cut soon
  // after it was made, twice in a row, is said once as what it most likely is.
  if (rc != 0 && wasConnected && !p->stopped_) {
    const bool soon = std::chrono::steady_clock::now() - p->connectedAt_ < std::chrono::seconds(5);
    p->shortConnections_ = soon ? p->shortConnections_ + 1 : 0;
    if (p->shortConnections_ >= 2 && !p->saidTakenOver_) {
      std::fprintf(stderr,
                   "thermowatch: MQTT: the broker %s closed the connection soon after it was made, twice in a row: "
                   "another client may be using this receiver's client id %s; give each receiver its own "
                   "ENGINE_STATE_RECEIVER or machine id\n",
                   where(p->s_).c_str(), p->clientId_.c_str());
      p->saidTakenOver_ = true;
      p->takenSaidAt_ = std::chrono::steady_clock::now();
      p->takenLosses_ = 0;
      p->quietAway_ = true;
      p->saidAway_ = false;
    } else if (saidBefore && (soon || rc == MQTT_RC_SESSION_TAKEN_OVER)) {
      // The same cause again, said already: counted, not said as a loss
      // and a connection every few seconds for as long as it lasts.
      ++p->takenLosses_;
      p->quietAway_ = true;
      p->sayTakenLosses(false);
    }
  }
  if (rc != 0 && wasConnected && !p->saidAway_ && !p->quietAway_ && !p->stopped_) {
    std::fprintf(stderr, "thermowatch: MQTT: lost the broker %s; readings wait for it (up to %u)\n",
                 where(p->s_).c_str(), p->s_.queue);
    p->saidAway_ = true;
  }
  // The message in flight stays the library's: it sends it again on the
  // next connection, and its acknowledgement takes it off the queue. An
  // event waiting behind it goes: sent when the broker is back, it would
  // fire its automation (a light, a door) late.
  for (auto it = p->queue_.begin() + (p->inFlight_ != -1 && !p->queue_.empty() ? 1 : 0); it != p->queue_.end();) {
    if (it->retain) {
      ++it;
    } else {
      it = p->queue_.erase(it);
      ++p->lateEvents_;
    }
  }
}

void MqttPublisher::onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  if (mid == p->offlineMid_) p->offlineAcked_ = true;
  const bool head = mid == p->inFlight_ && !p->queue_.empty();
  std::string topic;
  const auto other = p->otherTopics_.find(mid);
  if (other != p->otherTopics_.end()) {
    topic = other->second;
    p->otherTopics_.erase(other);
  }
  if (head) topic = p->queue_.front().topic;
  if (reason >= kFirstRefusal) {
    // MQTT 5's acknowledgement of a refused message (an ACL that denies the
    // topic, say): said once a kind of topic (status, discovery, readings)
    // and a reason, the message dropped; the readings dropped are counted.
    const Kind kind = head ? Kind::reading : mid == p->offlineMid_ || topic == statusTopic(p->s_) ? Kind::status
                                                                                                  : Kind::discovery;
    if (p->saidRefusals_.insert({kind, reason}).second)
      std::fprintf(stderr,
                   "thermowatch: MQTT: the broker %s refused a message on %s: %s; such messages are dropped\n",
                   where(p->s_).c_str(), topic.empty() ? "a status or discovery topic" : topic.c_str(),
                   mosquitto_reason_string(reason));
    if (head) p->countRefused(isRemoval(p->queue_.front()));
  }
  // The status, a config or a reading published again: held by the broker.
  if (!head && !topic.empty() && reason < kFirstRefusal) p->noteOwned(topic, true);
  if (!head) return;
  p->provenAlive_ = std::max(p->provenAlive_, p->headSentAt_);
  const Message& sent = p->queue_.front();
  if (reason < kFirstRefusal && sent.retain) {
    if (sent.payload.empty()) {
      p->delivered_.erase(sent.topic);  // a topic cleared
    } else {
      p->delivered_[sent.topic] = {sent.payload, sent.heard};
    }
    p->noteOwned(sent.topic, !sent.payload.empty());
  }
  p->queue_.pop_front();
  p->inFlight_ = -1;
  p->pump();
}

void MqttPublisher::onUnsubscribe(mosquitto*, void* self, int mid, const mosquitto_property*) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  if (mid == p->oldCheckMid_ && !p->oldDecided_) p->decideOldTopics();
  if (mid != p->aliveMid_) return;
  p->aliveMid_ = -1;
  p->provenAlive_ = std::max(p->provenAlive_, p->aliveSentAt_);
  p->pump();
}

void MqttPublisher::askAlive() {
  if (aliveMid_ != -1) return;  // asked already
  // An UNSUBSCRIBE from a filter never subscribed: the broker answers it
  // (MQTT 5: "no subscription existed"), and nothing else changes.
  const std::string filter = statusTopic(s_) + "/alive";
  int mid = 0;
  if (mosquitto_unsubscribe(mosq_, &mid, filter.c_str()) != MOSQ_ERR_SUCCESS) return;
  aliveMid_ = mid;
  aliveSentAt_ = std::chrono::steady_clock::now();
}

void MqttPublisher::sayStale(bool atStop) {
  if (staleEvents_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (saidStale_ && !atStop && now - staleSaidAt_ < std::chrono::minutes(1)) return;
  std::fprintf(stderr,
               "thermowatch: MQTT: %lu event%s (a remote's press) dropped, not taken by the broker %s within %u s "
               "of being heard: sent late, an event would fire its automation late\n",
               staleEvents_, staleEvents_ == 1 ? "" : "s", where(s_).c_str(), kMqttEventMaxAgeMillis / 1000);
  staleEvents_ = 0;
  staleSaidAt_ = now;
  saidStale_ = true;
}

void MqttPublisher::checkOldTopics() {
  // What this receiver published under another name or prefix, on an
  // earlier run, is no receiver's now, unless another receiver has taken
  // that name since: its status, retained "online", says so. The statuses
  // are read (a subscription brings their retained messages), then an
  // UNSUBSCRIBE's answer, which comes after them, decides.
  // And what it published under this name that its settings no longer
  // publish: removed at once, as nobody else's.
  std::set<std::string> published{statusTopic(s_)};
  for (int code = 0; code < static_cast<int>(s_.codes.size()); ++code) {
    if (!s_.codes[code]) continue;
    published.insert(stateTopic(s_, code));
    if (s_.discovery) published.insert(discoveryTopic(s_, code));
  }
  for (const std::string& t : devices_.topics(s_)) published.insert(t);
  for (const Message& m : queue_)
    if (m.payload.empty()) published.insert(m.topic);  // a removal queued already
  const std::vector<std::string> unpublished =
      checkedUnpublished_ ? std::vector<std::string>() : owned_.notPublished(s_, published);
  checkedUnpublished_ = true;
  if (!unpublished.empty()) {
    const auto now = std::chrono::steady_clock::now();
    auto at = queue_.begin() + (inFlight_ != -1 && !queue_.empty() ? 1 : 0);
    for (const std::string& topic : unpublished) {
      at = queue_.insert(at, {topic, "", true, now}) + 1;
      delivered_.erase(topic);
    }
    std::fprintf(stderr,
                 "thermowatch: MQTT: removing from the broker %s the %zu retained topic%s this receiver published "
                 "before and no longer publishes under its settings (%s%s)\n",
                 where(s_).c_str(), unpublished.size(), unpublished.size() == 1 ? "" : "s",
                 unpublished.front().c_str(), unpublished.size() > 1 ? ", ..." : "");
  }
  oldTopics_ = owned_.notOwned(s_);
  oldInUse_.clear();
  if (oldTopics_.empty()) {
    oldDecided_ = true;
    return;
  }
  oldStatuses_.clear();
  for (const std::string& topic : oldTopics_) {
    const std::size_t slash = topic.rfind('/');
    if (slash != std::string::npos && topic.compare(slash, std::string::npos, "/status") == 0 &&
        topic.rfind(s_.discoveryPrefix + "/", 0) != 0) {
      oldStatuses_.insert(topic);
      mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1);
    }
  }
  int mid = 0;
  const std::string filter = oldStatuses_.empty() ? statusTopic(s_) + "/alive" : *oldStatuses_.begin();
  oldCheckMid_ = mosquitto_unsubscribe(mosq_, &mid, filter.c_str()) == MOSQ_ERR_SUCCESS ? mid : -1;
  for (auto it = std::next(oldStatuses_.begin(), oldStatuses_.empty() ? 0 : 1); it != oldStatuses_.end(); ++it)
    mosquitto_unsubscribe(mosq_, nullptr, it->c_str());
}

void MqttPublisher::decideOldTopics() {
  oldDecided_ = true;
  oldCheckMid_ = -1;
  if (!oldInUse_.empty()) {
    std::fprintf(stderr,
                 "thermowatch: MQTT: the broker %s holds \"online\" on %s, a name this receiver published under "
                 "before: another receiver uses it now, so the %zu retained topics published under it are kept\n",
                 where(s_).c_str(), oldInUse_.c_str(), oldTopics_.size());
    for (const std::string& topic : oldTopics_) noteOwned(topic, false);  // theirs now
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // In the queue behind the message in flight, if any.
  auto at = queue_.begin() + (inFlight_ != -1 && !queue_.empty() ? 1 : 0);
  for (const std::string& topic : oldTopics_) at = queue_.insert(at, {topic, "", true, now}) + 1;
  std::fprintf(stderr,
               "thermowatch: MQTT: removing from the broker %s the %zu retained topic%s this receiver published "
               "under another name or prefix (%s%s)\n",
               where(s_).c_str(), oldTopics_.size(), oldTopics_.size() == 1 ? "" : "s", oldTopics_.front().c_str(),
               oldTopics_.size() > 1 ? ", ..." : "");
  pump();
}

void MqttPublisher::onMessage(mosquitto* m, void* self, const mosquitto_message* msg) {
  auto* p = static_cast<MqttPublisher*>(self);
  const std::string payload(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
  const std::string status = statusTopic(p->s_);
  if (msg->topic != nullptr) {
    std::lock_guard<std::mutex> lock(p->mutex_);
    if (p->oldStatuses_.count(msg->topic) != 0) {
      if (!p->oldDecided_ && msg->retain && payload == "online") p->oldInUse_ = msg->topic;
      return;
    }
  }
  if (msg->topic != nullptr && status == msg->topic) {
    // The retained status, if any, comes first, then our own "online"
    // (not retained as it is passed on): then the look is over.
    std::lock_guard<std::mutex> lock(p->mutex_);
    if (!p->checkingName_) return;
    if (msg->retain && payload == "online")
      std::fprintf(stderr,
                   "thermowatch: MQTT: the broker %s already holds \"online\" on %s: another receiver may be using "
                   "the name '%s' (its stop would show this one offline); give each receiver its own "
                   "ENGINE_STATE_RECEIVER\n",
                   where(p->s_).c_str(), status.c_str(), p->s_.receiverTopic.c_str());
    if (!msg->retain) {
      p->checkingName_ = false;
      mosquitto_unsubscribe(m, nullptr, status.c_str());
    }
    return;
  }
  // Home Assistant has started again: it learns the sensors anew. A
  // retained "online" comes with the subscription, right after the
  // connection announced them all. Anyone on the broker may send it, as
  // often as they like: at most one announce in kMqttReannounceSeconds,
  // one more when they are over.
  if (payload != "online" || msg->retain) return;
  std::lock_guard<std::mutex> lock(p->mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (p->reannounceDue_) return;
  if (p->announcedAt_ == std::chrono::steady_clock::time_point() ||
      now - p->announcedAt_ >= std::chrono::seconds(kMqttReannounceSeconds)) {
    p->announcedAt_ = now;
    p->announceHeard();
    return;
  }
  p->reannounceDue_ = true;
  p->tick_.notify_all();
}

void MqttPublisher::sayTakenLosses(bool atStop) {
  if (takenLosses_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!atStop && now - takenSaidAt_ < std::chrono::minutes(1)) return;
  std::fprintf(stderr,
               "thermowatch: MQTT: the broker %s closed the connection soon after it was made %lu more time%s "
               "(another client with this receiver's client id)\n",
               where(s_).c_str(), takenLosses_, takenLosses_ == 1 ? "" : "s");
  takenLosses_ = 0;
  takenSaidAt_ = now;
}

void MqttPublisher::sayDropped() {
  if (lateEvents_ > 0) {
    std::fprintf(stderr,
                 "thermowatch: MQTT: %lu event%s (a remote's press) heard while the broker was away not sent: sent "
                 "late, an event would fire its automation late\n",
                 lateEvents_, lateEvents_ == 1 ? "" : "s");
    lateEvents_ = 0;
  }
  if (dropped_ > 0)
    std::fprintf(stderr,
                 "thermowatch: MQTT: %lu reading%s dropped while the broker was away, the oldest first (the "
                 "queue holds %u)\n",
                 dropped_, dropped_ == 1 ? "" : "s", s_.queue);
  if (droppedUp_ > 0)
    std::fprintf(stderr,
                 "thermowatch: MQTT: %lu reading%s dropped from the full queue while the broker was connected (slow "
                 "or stalled), the oldest first (the queue holds %u)\n",
                 droppedUp_, droppedUp_ == 1 ? "" : "s", s_.queue);
  if (droppedRemovals_ > 0)
    std::fprintf(stderr,
                 "thermowatch: MQTT: %lu removal%s of retained topics dropped from the full queue (the queue holds "
                 "%u)%s\n",
                 droppedRemovals_, droppedRemovals_ == 1 ? "" : "s", s_.queue, keptForRetry());
  if (dropped_ + droppedUp_ + droppedRemovals_ > 0) droppedSaidAt_ = std::chrono::steady_clock::now();
  dropped_ = droppedUp_ = droppedRemovals_ = 0;
}

const char* MqttPublisher::keptForRetry() const {
  // A removal not acknowledged stays in the record of retained topics: the
  // next start removes it again (its device forgotten, or its name old).
  return owned_.enabled() ? ": kept in the state file, tried again at the next start" : ": those topics stay on the broker";
}

void MqttPublisher::publishConfig(const DiscoveryConfig& c) {
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, c.topic.c_str(), static_cast<int>(c.payload.size()),
                                   c.payload.data(), 1, true);
  // Kept for its acknowledgement's word; those a lost connection left
  // unacknowledged are forgotten past a bound.
  if (otherTopics_.size() > 4096) otherTopics_.clear();
  if (rc == MOSQ_ERR_SUCCESS) otherTopics_[mid] = c.topic;
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) sayPublishError(rc, c.topic, Kind::discovery);
}

void MqttPublisher::countRefused(bool removal) {
  const auto now = std::chrono::steady_clock::now();
  if (refusedReadings_ + refusedRemovals_ == 0 && refusedSaidAt_ == std::chrono::steady_clock::time_point())
    refusedSaidAt_ = now;
  ++(removal ? refusedRemovals_ : refusedReadings_);
  sayRefused(false);
}

void MqttPublisher::sayRefused(bool atStop) {
  if (refusedReadings_ + refusedRemovals_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!atStop && now - refusedSaidAt_ < std::chrono::minutes(1)) return;
  if (refusedReadings_ > 0)
    std::fprintf(stderr, "thermowatch: MQTT: %lu reading%s refused by the broker or too large for it, dropped\n",
                 refusedReadings_, refusedReadings_ == 1 ? "" : "s");
  if (refusedRemovals_ > 0)
    std::fprintf(stderr, "thermowatch: MQTT: %lu removal%s of retained topics refused by the broker%s\n",
                 refusedRemovals_, refusedRemovals_ == 1 ? "" : "s", keptForRetry());
  refusedReadings_ = refusedRemovals_ = 0;
  refusedSaidAt_ = now;
}

void MqttPublisher::sayPublishError(int rc, const std::string& topic, Kind kind) {
  if (!saidPublishErrors_.insert({kind, rc}).second) return;
  std::fprintf(stderr, "thermowatch: MQTT: cannot publish on %s: %s; such messages are dropped\n", topic.c_str(),
               errorText(rc).c_str());
}

void MqttPublisher::announceHeard() {
  for (const DiscoveryConfig& c : announced_) publishConfig(c);
  for (const DiscoveryConfig& c : devices_.configs()) publishConfig(c);
}

void MqttPublisher::republishStates() {
  std::set<std::string> queued;
  for (const Message& m : queue_) queued.insert(m.topic);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& st : delivered_) {
    if (queued.count(st.first) != 0) continue;
    // Older than THERMOWATCH_MQTT_EXPIRE_AFTER: Home Assistant counts the
    // expiry from each state message, so sent again it would show a sensor
    // that has gone silent (a dead battery) as alive.
    if (s_.expireAfter > 0 && now - st.second.heard >= std::chrono::seconds(s_.expireAfter)) continue;
    publishConfig({st.first, st.second.payload});
  }
}

void MqttPublisher::sayForgotten(bool atStop) {
  if (forgotten_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (saidForgotten_ && !atStop && now - forgottenSaidAt_ < std::chrono::minutes(1)) return;
  if (!saidForgotten_) {
    std::fprintf(stderr,
                 "thermowatch: MQTT: more than %zu devices heard beside the probe: %s, heard longest ago, forgotten, "
                 "its Home Assistant configs and reading removed; name your own devices in THERMOWATCH_MQTT_DEVICES\n",
                 kMaxMqttDevices, forgottenFirst_.c_str());
  } else {
    std::fprintf(stderr, "thermowatch: MQTT: %lu more device%s heard beside the probe forgotten, heard longest ago\n",
                 forgotten_, forgotten_ == 1 ? "" : "s");
  }
  forgotten_ = 0;
  forgottenSaidAt_ = now;
  saidForgotten_ = true;
}

void MqttPublisher::announce(const DiscoveryConfig& config, bool probe) {
  // A probe's config, kept here; another device's is kept by devices_.
  if (probe) {
    if (!announcedTopics_.insert(config.topic).second) return;
    announced_.push_back(config);
  }
  if (!s_.discovery || !connected_) return;  // a connection announces every config needed so far
  publishConfig(config);
}

void MqttPublisher::pump() {
  while (connected_ && inFlight_ == -1 && !queue_.empty()) {
    const Message& head = queue_.front();
    if (!head.retain) {
      const auto now = std::chrono::steady_clock::now();
      if (now - head.heard > std::chrono::milliseconds(kMqttEventMaxAgeMillis)) {
        queue_.pop_front();
        ++staleEvents_;
        sayStale(false);
        continue;
      }
      if (provenAlive_ < head.heard) {
        askAlive();  // its answer pumps again
        return;
      }
    }
    headSentAt_ = std::chrono::steady_clock::now();
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, head.topic.c_str(), static_cast<int>(head.payload.size()),
                                     head.payload.data(), 1, head.retain);
    if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
      inFlight_ = mid;  // queued by the library
      return;
    }
    // One the library will never send (larger than the broker takes, say):
    // said once, dropped, and the queue goes on behind it.
    sayPublishError(rc, head.topic, Kind::reading);
    countRefused(isRemoval(head));
    queue_.pop_front();
  }
}

void MqttPublisher::queue(Message message) {
  // Said once the connection has had a few seconds to come up.
  if (!connected_ && !saidAway_ && saidRefusal_ == 0 && !saidFatal_ &&
      std::chrono::steady_clock::now() - started_ > std::chrono::seconds(5)) {
    std::fprintf(stderr, "thermowatch: MQTT: the broker %s is not reachable yet; readings wait for it (up to %u)\n",
                 where(s_).c_str(), s_.queue);
    saidAway_ = true;
  }
  // Full: the oldest reading waiting goes (never the one in flight).
  const auto now = std::chrono::steady_clock::now();
  if (queue_.size() >= s_.queue) {
    const auto oldest = inFlight_ != -1 ? queue_.begin() + 1 : queue_.begin();
    if (oldest != queue_.end()) {
      // Counted as what it was, and as when: the broker away, or there and
      // slower than the readings come.
      // "Away" only when not connected: a broker connected may be slow or
      // stalled, which the queue cannot tell apart.
      const bool away = !connected_;
      if (dropped_ + droppedUp_ + droppedRemovals_ == 0 && droppedSaidAt_ == std::chrono::steady_clock::time_point())
        droppedSaidAt_ = now;  // the first said a minute on, with those after it (or at the stop)
      if (isRemoval(*oldest)) {
        ++droppedRemovals_;
      } else if (!away) {
        ++droppedUp_;
      } else {
        ++dropped_;
      }
      queue_.erase(oldest);
      if (connected_ && (droppedUp_ > 0 || droppedRemovals_ > 0) && now - droppedSaidAt_ >= std::chrono::minutes(1))
        sayDropped();
    }
  }
  queue_.push_back(std::move(message));
  pump();
}

void MqttPublisher::publish(const protocols::DecodedFrame& frame, std::int64_t wallNanos) {
  if (std::strcmp(frame.protocol->name, "probe") == 0) {
    const protocols::FieldValue* id = frame.identity();
    if (id == nullptr) return;
    const std::uint64_t raw = id->raw;
    if (raw >= s_.codes.size() || !s_.codes[raw]) return;
    const int code = static_cast<int>(raw);
    std::lock_guard<std::mutex> lock(mutex_);
    announce({discoveryTopic(s_, code), discoveryPayload(s_, code)}, true);
    queue({stateTopic(s_, code), statePayload(s_, frame, wallNanos), true, std::chrono::steady_clock::now()});
    return;
  }
  if (keyField(*frame.layout) < 0 || !publishesDevice(s_, frame)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const bool reading = isSensor(*frame.protocol);
  const HeardDevices::Heard heard = devices_.heard(s_, frame, now);
  if (!heard.forgotten.empty()) {
    // Taken off the broker in order, behind what was queued before.
    if (s_.discovery)
      for (const std::string& topic : heard.forgottenConfigs) queue({topic, "", true, now});
    if (!heard.forgottenState.empty()) {
      queue({heard.forgottenState, "", true, now});
      delivered_.erase(heard.forgottenState);
    }
    if (forgotten_++ == 0) forgottenFirst_ = heard.forgotten;
    sayForgotten(false);
  }
  for (const DiscoveryConfig& c : heard.announce) announce(c, false);
  if (owned_.enabled()) {
    // Kept at once when a device is announced or forgotten; when one is
    // only heard again, at most every few minutes and at the stop (a flash
    // card is not written at every reading).
    devicesDirty_ = true;
    if (!heard.announce.empty() || !heard.forgotten.empty() ||
        now - devicesSavedAt_ >= std::chrono::minutes(kMqttDevicesSaveMinutes))
      saveDevices(now);
  }
  if (!heard.publish) return;  // a sensor not known to be real yet: its reading held
  if (!reading && !connected_) {
    ++lateEvents_;  // an event is now or never
    return;
  }
  queue({deviceTopic(s_, frame), devicePayload(s_, frame, wallNanos), reading, now});
}

bool MqttPublisher::stop() {
  // The stopper thread (a signal) and the main thread (a lost line, a
  // replay's end) may both stop at once: the first does it, the other waits
  // for it to finish and is told it was not the first.
  bool first = false;
  std::call_once(stopOnce_, [&] {
    first = true;
    stopOnce();
  });
  return first;
}

void MqttPublisher::stopOnce() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMqttStopMillis);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty() || std::chrono::steady_clock::now() >= until) {
        if (devicesDirty_) saveDevices(std::chrono::steady_clock::now());  // by the timer, before it ends
        stopped_ = true;
        wake_.notify_all();
        // What is known: the broker has not acknowledged them. The one in
        // flight may have reached it all the same (a frozen broker that
        // wakes up later delivers it).
        if (!queue_.empty()) {
          // What each is, and whether it was sent at all: with no
          // connection now, only the one in flight before it was lost was.
          std::size_t removals = 0;
          for (const Message& m : queue_) removals += isRemoval(m);
          const std::size_t readings = queue_.size() - removals;
          std::string what;
          if (readings > 0) what = std::to_string(readings) + (readings == 1 ? " reading" : " readings");
          if (readings > 0 && removals > 0) what += " and ";
          if (removals > 0) what += std::to_string(removals) + (removals == 1 ? " removal" : " removals") + " of retained topics";
          if (connected_) {
            std::fprintf(stderr, "thermowatch: MQTT: %s not acknowledged by the broker at the stop%s%s\n", what.c_str(),
                         inFlight_ != -1 ? " (the one sent may still arrive)" : "",
                         removals > 0 ? keptForRetry() : "");
          } else {
            std::fprintf(stderr, "thermowatch: MQTT: %s not sent: no connection to the broker at the stop%s%s\n",
                         what.c_str(),
                         inFlight_ != -1 ? " (the one sent before the connection was lost may still arrive)" : "",
                         removals > 0 ? keptForRetry() : "");
          }
        }
        sayDropped();
        sayStale(true);
        sayForgotten(true);
        sayTakenLosses(true);
        sayRefused(true);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  tick_.notify_all();
  if (timer_.joinable()) timer_.join();
  bool connected;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected = connected_;
  }
  if (!connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!everConnected_ && saidRefusal_ == 0 && !saidAway_ && !saidFatal_)
      std::fprintf(stderr, "thermowatch: MQTT: never reached the broker %s\n", where(s_).c_str());
  }
  if (connected) {
    // "offline" by hand (a clean disconnect sends no will), acknowledged
    // within a second or given up, then the disconnect.
    const std::string status = statusTopic(s_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mosquitto_publish(mosq_, &offlineMid_, status.c_str(), 7, "offline", 1, true);
    }
    const auto ackBy = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (offlineAcked_ || !connected_) break;
      }
      if (std::chrono::steady_clock::now() >= ackBy) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    mosquitto_disconnect(mosq_);  // its loop returns once the disconnect is out
    network_.join();
  }
  wake_.notify_all();
}

std::string MqttPublisher::connackText(int protocol, int rc) {
  if (protocol != MQTT_PROTOCOL_V5) return mosquitto_connack_string(rc);
  // MQTT 5's refusals of a login said as 3.1.1's, the same words whichever
  // the broker speaks.
  if (rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD) return mosquitto_connack_string(CONNACK_REFUSED_BAD_USERNAME_PASSWORD);
  if (rc == MQTT_RC_NOT_AUTHORIZED) return mosquitto_connack_string(CONNACK_REFUSED_NOT_AUTHORIZED);
  if (rc == MQTT_RC_CLIENTID_NOT_VALID) return mosquitto_connack_string(CONNACK_REFUSED_IDENTIFIER_REJECTED);
  if (rc == MQTT_RC_SERVER_UNAVAILABLE) return mosquitto_connack_string(CONNACK_REFUSED_SERVER_UNAVAILABLE);
  return mosquitto_reason_string(rc);
}

}  // namespace thermowatch
