#include "thermowatch/mqtt_publisher.h"

#include <mosquitto.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "thermowatch/device_frames.h"
#include "thermowatch/mqtt_messages.h"

namespace thermowatch {
namespace {

constexpr int kKeepAliveSeconds = 30;

std::string where(const MqttSettings& s) {
  return (s.tls ? "mqtts://" : "mqtt://") + s.host + ":" + std::to_string(s.port);
}

}  // namespace

std::unique_ptr<MqttPublisher> MqttPublisher::start(const MqttSettings& settings, std::string& error) {
  mosquitto_lib_init();
  std::unique_ptr<MqttPublisher> p(new MqttPublisher(settings));
  const std::string id = "thermowatch-" + settings.receiverTopic + "-" + std::to_string(getpid());
  p->mosq_ = mosquitto_new(id.c_str(), true, p.get());
  if (p->mosq_ == nullptr) {
    error = "MQTT: cannot start the client: out of memory";
    return nullptr;
  }
  mosquitto* m = p->mosq_;
  mosquitto_connect_callback_set(m, onConnect);
  mosquitto_disconnect_callback_set(m, onDisconnect);
  mosquitto_publish_callback_set(m, onPublish);
  mosquitto_message_callback_set(m, onMessage);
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
  // A broker that is away now is tried again by the network thread: not an
  // error, listening starts at once.
  mosquitto_threaded_set(m, true);
  p->started_ = std::chrono::steady_clock::now();
  rc = mosquitto_connect_async(m, settings.host.c_str(), settings.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "thermowatch: MQTT: cannot reach the broker %s yet (%s); readings wait for it\n",
                 where(settings).c_str(), rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    p->saidAway_ = true;
  }
  // The library's own loop, with its reconnect and back-off, on a thread of
  // ours: unlike its loop_start, it also reconnects when the very first
  // connection failed.
  p->network_ = std::thread([raw = p.get()] { raw->run(); });
  return p;
}

void MqttPublisher::run() {
  for (;;) {
    const int rc = mosquitto_loop_forever(mosq_, 1000, 1);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return;
    // Only what the library holds for fatal (a TLS handshake that fails,
    // say) ends its loop: said once, tried again a minute later.
    if (!saidFatal_)
      std::fprintf(stderr, "thermowatch: MQTT: the connection to %s failed: %s; trying again every minute\n",
                   where(s_).c_str(), rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    saidFatal_ = true;
    if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return stopped_; })) return;
    lock.unlock();
    mosquitto_reconnect_async(mosq_);
  }
}

MqttPublisher::~MqttPublisher() {
  if (network_.joinable()) {
    // Still trying to reach a broker, asleep between tries: the disconnect
    // ends its loop at the next one.
    mosquitto_disconnect(mosq_);
    network_.join();
  }
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  mosquitto_lib_cleanup();
}

void MqttPublisher::onConnect(mosquitto* m, void* self, int rc) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  if (rc != 0) {
    // Refused: said once until a connection succeeds; the library tries again.
    if (p->saidRefusal_ != rc)
      std::fprintf(stderr, "thermowatch: MQTT: the broker %s refused the connection: %s; listening goes on\n",
                   where(p->s_).c_str(), mosquitto_connack_string(rc));
    p->saidRefusal_ = rc;
    return;
  }
  if (p->saidAway_ || p->saidRefusal_ != 0 || p->saidFatal_)
    std::fprintf(stderr, "thermowatch: MQTT: connected to the broker %s\n", where(p->s_).c_str());
  p->saidFatal_ = false;
  p->connected_ = true;
  p->everConnected_ = true;
  p->saidAway_ = false;
  p->saidRefusal_ = 0;
  const std::string status = statusTopic(p->s_);
  mosquitto_publish(m, nullptr, status.c_str(), 6, "online", 1, true);
  if (p->s_.discovery) {
    const std::string ha = homeAssistantStatusTopic(p->s_);
    mosquitto_subscribe(m, nullptr, ha.c_str(), 1);
    // Announced again on every connection: a broker that lost its retained
    // messages gets them back.
    p->announceHeard();
  }
  p->sayDropped();
  p->pump();
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  const bool wasConnected = p->connected_;
  p->connected_ = false;
  if (rc != 0 && wasConnected && !p->saidAway_ && !p->stopped_) {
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

void MqttPublisher::onPublish(mosquitto*, void* self, int mid) {
  auto* p = static_cast<MqttPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  if (mid == p->offlineMid_) p->offlineAcked_ = true;
  if (mid != p->inFlight_ || p->queue_.empty()) return;
  p->queue_.pop_front();
  p->inFlight_ = -1;
  p->pump();
}

void MqttPublisher::onMessage(mosquitto*, void* self, const mosquitto_message* msg) {
  auto* p = static_cast<MqttPublisher*>(self);
  const std::string payload(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
  if (payload != "online") return;
  // Home Assistant has started again: it learns the sensors anew.
  std::lock_guard<std::mutex> lock(p->mutex_);
  p->announceHeard();
}

void MqttPublisher::sayDropped() {
  if (lateEvents_ > 0) {
    std::fprintf(stderr,
                 "thermowatch: MQTT: %lu event%s (a remote's press) heard while the broker was away not sent: sent "
                 "late, an event would fire its automation late\n",
                 lateEvents_, lateEvents_ == 1 ? "" : "s");
    lateEvents_ = 0;
  }
  if (dropped_ == 0) return;
  std::fprintf(stderr,
               "thermowatch: MQTT: %lu reading%s dropped while the broker was away, the oldest first (the "
               "queue holds %u)\n",
               dropped_, dropped_ == 1 ? "" : "s", s_.queue);
  dropped_ = 0;
}

void MqttPublisher::publishConfig(const DiscoveryConfig& c) {
  mosquitto_publish(mosq_, nullptr, c.topic.c_str(), static_cast<int>(c.payload.size()), c.payload.data(), 1, true);
}

void MqttPublisher::announceHeard() {
  for (const DiscoveryConfig& c : announced_) publishConfig(c);
}

void MqttPublisher::announce(const DiscoveryConfig& config) {
  if (!announcedTopics_.insert(config.topic).second) return;
  announced_.push_back(config);
  if (!s_.discovery || !connected_) return;  // a connection announces every config needed so far
  publishConfig(config);
}

void MqttPublisher::pump() {
  if (!connected_ || inFlight_ != -1 || queue_.empty()) return;
  const Message& head = queue_.front();
  int mid = 0;
  const int rc = mosquitto_publish(mosq_, &mid, head.topic.c_str(), static_cast<int>(head.payload.size()),
                                   head.payload.data(), 1, head.retain);
  if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) inFlight_ = mid;  // queued by the library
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
  if (queue_.size() >= s_.queue) {
    const auto oldest = inFlight_ != -1 ? queue_.begin() + 1 : queue_.begin();
    if (oldest != queue_.end()) {
      queue_.erase(oldest);
      ++dropped_;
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
    announce({discoveryTopic(s_, code), discoveryPayload(s_, code)});
    queue({stateTopic(s_, code), statePayload(s_, frame, wallNanos), true});
    return;
  }
  if (keyField(*frame.layout) < 0 || !publishesDevice(s_, frame)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const DiscoveryConfig& c : deviceDiscovery(s_, frame)) announce(c);
  const bool reading = isSensor(*frame.protocol);
  if (!reading && !connected_) {
    ++lateEvents_;  // an event is now or never
    return;
  }
  queue({deviceTopic(s_, frame), devicePayload(s_, frame, wallNanos), reading});
}

void MqttPublisher::stop() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMqttStopMillis);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty() || std::chrono::steady_clock::now() >= until) {
        stopped_ = true;
        wake_.notify_all();
        if (!queue_.empty())
          std::fprintf(stderr, "thermowatch: MQTT: %zu reading%s not sent at the stop\n", queue_.size(),
                       queue_.size() == 1 ? "" : "s");
        sayDropped();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
    mosquitto_disconnect(mosq_);  // its loop returns once the disconnect is out
    network_.join();
  }
  wake_.notify_all();
}

}  // namespace thermowatch
