#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker/mosquitto_library.h"

struct mosquitto;
struct mosquitto_message;

namespace bench {

// An operator's client on libmosquitto with the library's own network thread: publishes, and
// records when each message on its subscription arrived, taken as the message is handed over.
class MqttBenchClient {
 public:
  using Clock = std::chrono::steady_clock;

  MqttBenchClient(int port, const std::string& subscription);
  ~MqttBenchClient();
  MqttBenchClient(const MqttBenchClient&) = delete;
  MqttBenchClient& operator=(const MqttBenchClient&) = delete;

  // QoS 1 unless asked otherwise.
  void Publish(const std::string& topic, const std::string& payload, bool retain = false,
               int qos = 1);
  // When `payload` first arrived on `topic` at or after `since`; nothing yet.
  std::optional<Clock::time_point> Arrived(const std::string& topic, const std::string& payload,
                                           Clock::time_point since) const;
  // The last message that arrived on `topic`, and when; nothing yet.
  std::optional<std::pair<std::string, Clock::time_point>> Last(const std::string& topic) const;
  // Waits for it without an event loop.
  std::optional<Clock::time_point> WaitFor(const std::string& topic, const std::string& payload,
                                           Clock::time_point since,
                                           std::chrono::milliseconds timeout) const;

 private:
  struct Received {
    std::string topic;
    std::string payload;
    Clock::time_point at;
  };

  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
  std::optional<Clock::time_point> FindLocked(const std::string& topic, const std::string& payload,
                                              Clock::time_point since) const;

  broker::MosquittoLibrary m_library;
  mosquitto* m_client = nullptr;
  std::string m_subscription;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_arrived;
  bool m_subscribed = false;
  std::vector<Received> m_received;
};

}  // namespace bench
