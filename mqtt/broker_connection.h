#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mqtt/mosquitto_library.h"
#include "mqtt/retry_delay.h"

struct mosquitto;
struct mosquitto_message;

namespace mqtt {

class Inbox;

struct BrokerOptions {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string caFile;  // empty: the system's certificate authorities
  std::string username;
  std::optional<std::string> password;
  std::string clientId;
  std::string willTopic;  // the broker publishes `willPayload` there, retained, on a loss
  std::string willPayload;
  std::vector<std::string> subscriptions;  // renewed on each connect
  RetryPolicy retry;
};

// One client of an MQTT broker on libmosquitto, with a thread of its own that connects, stays
// connected and reconnects until Stop. Messages received and the news of each connect and loss
// go to the inbox; trouble reaching the broker is one line on standard error per kind of
// trouble, not one per attempt. Publishing never waits on the network.
class BrokerConnection {
 public:
  BrokerConnection(BrokerOptions options, std::shared_ptr<Inbox> inbox);
  ~BrokerConnection();
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  void Start();
  // Queues a QoS 1 message; false when not connected (each connect is news in the inbox, on
  // which the owner publishes again).
  bool Publish(const std::string& topic, std::string_view payload, bool retain);
  // Publishes and waits at most `patience` for the broker to acknowledge it.
  bool PublishAndWait(const std::string& topic, std::string_view payload, bool retain,
                      std::chrono::milliseconds patience);
  // Disconnects and ends the thread. False when the thread outlasted `patience` (blocked in a
  // name lookup or a connect): it then still runs, and this object must be let go of, never
  // destroyed.
  bool Stop(std::chrono::milliseconds patience);

 private:
  enum class Trouble { None, Unreachable, Refused };

  void Run();
  // One connection, from the connect until it is lost or stopped: how it ended.
  RetryDelay::Outcome Session();
  void Report(Trouble trouble, const std::string& text);
  void SleepUnlessStopped(std::chrono::milliseconds delay);
  std::string ErrorText(int code) const;

  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
  static void OnPublish(mosquitto* client, void* self, int messageId);
  static void OnLog(mosquitto* client, void* self, int level, const char* text);

  MosquittoLibrary m_library;  // first in, last out: the client needs the library
  BrokerOptions m_options;
  std::shared_ptr<Inbox> m_inbox;
  mosquitto* m_client = nullptr;
  std::thread m_thread;

  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_finished = false;
  int m_awaitedId = -1;
  bool m_awaitedAcked = false;

  // The connection's thread only.
  Trouble m_reported = Trouble::None;
  Trouble m_refusal = Trouble::None;
  std::string m_lastError;
};

}  // namespace mqtt
