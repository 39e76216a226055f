/*
 * Keeps a mosquitto client whose callbacks run on the library's network thread and append each
 * message to a list that callers search from their own threads. One mutex guards that list and the
 * subscribed flag, and one condition variable wakes waiters after either changes. The constructor
 * returns only once the broker has answered the subscription, so whatever is published afterwards
 * can be recorded.
 */
#include "mqtt_bench_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>

namespace bench {

namespace {

constexpr std::chrono::seconds SUBSCRIBE_PATIENCE{10};

}  // namespace

MqttBenchClient::MqttBenchClient(int port, const std::string& subscription)
    : m_subscription(subscription) {
  m_client = mosquitto_new(nullptr, true, this);
  mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
  mosquitto_message_callback_set(m_client, &MqttBenchClient::OnMessage);
  // Subscribing on each successful connect renews the subscription after a reconnect, since a
  // clean session keeps none at the broker.
  mosquitto_connect_callback_set(m_client, [](mosquitto* client, void* self, int code) {
    if (code == 0) {
      mosquitto_subscribe(client, nullptr,
                          static_cast<MqttBenchClient*>(self)->m_subscription.c_str(), 1);
    }
  });
  mosquitto_subscribe_callback_set(m_client, [](mosquitto*, void* self, int, int, const int*) {
    auto& client = *static_cast<MqttBenchClient*>(self);
    {
      const std::scoped_lock lock(client.m_mutex);
      client.m_subscribed = true;
    }
    client.m_arrived.notify_all();
  });
  if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the benchmark's client cannot connect");
  }
  // The flag is set on the network thread, so it is tested under the mutex; an answer that came
  // before this wait ends it at once.
  std::unique_lock lock(m_mutex);
  if (!m_arrived.wait_for(lock, SUBSCRIBE_PATIENCE, [this] { return m_subscribed; })) {
    throw std::runtime_error("the benchmark's client did not subscribe");
  }
}

MqttBenchClient::~MqttBenchClient() {
  // The disconnect must come first: without force, mosquitto_loop_stop joins the network thread,
  // which ends only after a disconnect.
  mosquitto_disconnect(m_client);
  mosquitto_loop_stop(m_client, false);
  mosquitto_destroy(m_client);
}

void MqttBenchClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                              int qos) {
  mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), qos, retain);
}

void MqttBenchClient::OnMessage(mosquitto* /*client*/, void* self,
                                const mosquitto_message* message) {
  // Taken before the lock, so that waiting for a reader that holds the mutex does not count as
  // delay.
  const auto at = Clock::now();
  auto& client = *static_cast<MqttBenchClient*>(self);
  {
    const std::scoped_lock lock(client.m_mutex);
    client.m_received.push_back({message->topic,
                                 std::string(static_cast<const char*>(message->payload),
                                             static_cast<std::size_t>(message->payloadlen)),
                                 at});
  }
  client.m_arrived.notify_all();
}

// The caller must hold m_mutex. The search runs from the oldest message: if "3" arrived at 10 ms
// and 50 ms, a `since` of 20 ms gives 50 ms.
std::optional<MqttBenchClient::Clock::time_point> MqttBenchClient::FindLocked(
    const std::string& topic, const std::string& payload, Clock::time_point since) const {
  for (const Received& received : m_received) {
    if (received.at >= since && received.topic == topic && received.payload == payload) {
      return received.at;
    }
  }
  return std::nullopt;
}

std::optional<MqttBenchClient::Clock::time_point> MqttBenchClient::Arrived(
    const std::string& topic, const std::string& payload, Clock::time_point since) const {
  const std::scoped_lock lock(m_mutex);
  return FindLocked(topic, payload, since);
}

std::optional<std::pair<std::string, MqttBenchClient::Clock::time_point>> MqttBenchClient::Last(
    const std::string& topic) const {
  const std::scoped_lock lock(m_mutex);
  const auto last =
      std::find_if(m_received.rbegin(), m_received.rend(),
                   [&topic](const Received& received) { return received.topic == topic; });
  if (last == m_received.rend()) {
    return std::nullopt;
  }
  return std::make_pair(last->payload, last->at);
}

std::optional<MqttBenchClient::Clock::time_point> MqttBenchClient::WaitFor(
    const std::string& topic, const std::string& payload, Clock::time_point since,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  std::optional<Clock::time_point> at;
  // The predicate runs before the first sleep and again at the timeout, so an earlier match
  // returns at once and `at` stays empty only when nothing matched.
  m_arrived.wait_for(lock, timeout,
                     [&] { return (at = FindLocked(topic, payload, since)).has_value(); });
  return at;
}

}  // namespace bench
