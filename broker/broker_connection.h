#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "broker/broker_setup.h"
#include "broker/inbox.h"
#include "broker/mosquitto_library.h"
#include "broker/retry_delay.h"

struct mosquitto;
struct mosquitto_message;

namespace broker {

// What a client asks of the broker beyond its account: the face, the station access and the
// listing each fill in their own.
struct ClientRole {
  // The program the broker serves through this client, as a refusal names it: "the panel",
  // "the station service", "the station window", "the listing".
  std::string client = "the panel";
  // Added to the settings' client id: a broker drops the older of two connections with one id.
  std::string clientIdSuffix;
  // The broker publishes `willPayload` there, retained, on a loss; empty: no will.
  std::string willTopic;
  std::string willPayload;
  std::vector<std::string> subscriptions;  // renewed on each connect; never retained-as-command
  RetryPolicy retry;
  // A client that ends at its first failure (a listing): its lines promise no retry.
  bool oneShot = false;
};

// One client of an MQTT broker on libmosquitto, with a thread of its own that connects, stays
// connected and reconnects until Stop. It speaks MQTT 5, so that a command published retained
// shows as such even while connected, and MQTT 3.1.1 with a broker that refuses 5. With TLS
// asked for, it never sends a byte but through TLS that verified the broker: any set-up that
// fails leaves it off (Ready() false) with one line. Messages received and the news of each
// connect and loss go to the inbox; trouble reaching the broker is one line on standard error
// per kind of trouble, not one per attempt. Publishing never waits on the network.
class BrokerConnection {
 public:
  BrokerConnection(BrokerAccount account, ClientRole role, std::shared_ptr<Inbox> inbox);
  ~BrokerConnection();
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  // Whether the client was set up as asked; when not, one line said why and Start does nothing.
  bool Ready() const { return m_client != nullptr; }
  void Start();
  // Queues a QoS 1 message; false when not connected (each connect is news in the inbox, on
  // which the owner publishes again).
  bool Publish(const std::string& topic, std::string_view payload, bool retain);
  // Publish, and an Acknowledged entry in the inbox with the returned id once the broker has it.
  std::optional<int> PublishNoted(const std::string& topic, std::string_view payload, bool retain);
  // Ends the subscriptions and waits at most `patience` for the broker to acknowledge it: what
  // the broker sent before is then in the inbox (it answers in order), and nothing comes after.
  // False when not connected or not acknowledged in time.
  bool UnsubscribeAndWait(std::chrono::milliseconds patience);
  // Publishes and waits at most `patience` for the broker to acknowledge it.
  bool PublishAndWait(const std::string& topic, std::string_view payload, bool retain,
                      std::chrono::milliseconds patience);
  // Disconnects and ends the thread. False when the thread outlasted `patience` (blocked in a
  // name lookup or a connect): it then still runs, and this object must be let go of, never
  // destroyed.
  bool Stop(std::chrono::milliseconds patience);
  // Takes a connection whose Stop returned false: its thread frees it as it ends, so that the
  // thread never runs on freed memory, and its socket and memory go with it.
  static void LetGo(std::unique_ptr<BrokerConnection> connection);

 private:
  enum class Trouble { None, Unreachable, Refused };

  bool SetUp();
  bool SetUpTls();
  void Run();
  // Waits while too many connections let go of still run (their connects hanging), so that
  // reloads cannot pile them up; false when stopped meanwhile.
  bool RoomToConnect();
  // One connection, from the connect until it is lost or stopped: how it ended.
  RetryDelay::Outcome Session(bool& speakOlderMqtt);
  void Report(Trouble trouble, const std::string& text);
  void Lost(bool soon, const std::string& text);
  void SleepUnlessStopped(std::chrono::milliseconds delay);
  std::string ErrorText(int code) const;
  std::string Broker() const;
  // "; trying again <how>", or nothing for a one-shot client.
  std::string Again(const std::string& how) const;
  std::string RefusalText(int code) const;
  int Send(int* id, const std::string& topic, std::string_view payload, bool retain);

  static void OnConnect(mosquitto* client, void* self, int code);
  static void OnMessage(mosquitto* client, void* self, const mosquitto_message* message);
  static void OnPublish(mosquitto* client, void* self, int messageId, int reason,
                        const mosquitto_property* properties);
  static void OnUnsubscribe(mosquitto* client, void* self, int messageId);
  static void OnSubscribe(mosquitto* client, void* self, int messageId, int count,
                          const int* granted);
  static void OnLog(mosquitto* client, void* self, int level, const char* text);

  MosquittoLibrary m_library;  // first in, last out: the client needs the library
  BrokerAccount m_account;     // with the CA file the library reads through /proc/self/fd
  ClientRole m_role;
  std::shared_ptr<Inbox> m_inbox;
  mosquitto* m_client = nullptr;
  std::thread m_thread;

  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_v5{true};
  std::atomic<bool> m_saidOversize{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_finished = false;
  int m_awaitedId = -1;
  bool m_awaitedAcked = false;
  std::set<int> m_noted;
  std::unique_ptr<BrokerConnection> m_self;  // once let go of: the thread's own hold on it

  // The connection's thread only.
  int m_lastSubscription = -1;  // the message id of this connection's last SUBSCRIBE
  Trouble m_reported = Trouble::None;
  Trouble m_refusal = Trouble::None;
  bool m_speakOlderMqtt = false;
  std::string m_lastError;
  std::chrono::steady_clock::time_point m_connectedAt;
  int m_lostSoon = 0;  // connections in a row dropped soon after they were made
  bool m_saidDropping = false;
};

}  // namespace broker
