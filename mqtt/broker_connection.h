#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mqtt/mosquitto_library.h"
#include "mqtt/settings.h"
#include "mqtt/small_file.h"

struct mosquitto;
struct mosquitto_message;

namespace mqtt {

// How long the connection waits before its next attempt: from `first`, doubling up to
// `longest` while the broker cannot be reached; `afterRefusal` once it refused the face (its
// password or its certificate), which asking again soon would not change. A connection lost
// sooner than `shortestSteady` after it was made counts as one that failed: a broker that drops
// the face on each connect (another client with its client id; a message over the broker's
// packet size limit) is asked less and less often. Ten seconds is far longer than either takes
// (a few round trips) and far shorter than a keepalive's loss (45 s).
struct RetryPolicy {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{60000};
  std::chrono::milliseconds afterRefusal{60000};
  std::chrono::milliseconds shortestSteady{10000};
};

// The wait before each next attempt, from how the last one ended. A connection that held and
// was then lost starts the doubling again: a broker restarted now and then is found again within
// `first`, however often it went away before.
class RetryDelay {
 public:
  enum class Outcome {
    Unreachable,  // no connection came about
    Refused,      // the broker or its certificate said no
    Lost,         // connected, held, then the connection ended
    LostSoon,     // connected, then dropped within `shortestSteady`
  };

  explicit RetryDelay(RetryPolicy policy) : m_policy(policy), m_next(policy.first) {}

  std::chrono::milliseconds After(Outcome outcome);

 private:
  RetryPolicy m_policy;
  std::chrono::milliseconds m_next;
};

// What the connection's thread hands to the face's thread, in order: each message received,
// the news of each connect and loss, and the acknowledgement of each message published with
// PublishNoted. The taker drains it in batches of its choosing; the giver wakes it once when it
// turns non-empty, never once per entry. At most MOST_MESSAGES messages wait: beyond that the
// oldest is dropped, since a later command supersedes it.
class Inbox {
 public:
  static constexpr std::size_t MOST_MESSAGES = 1000;

  struct Entry {
    // Subscribed: the broker acknowledged this connection's subscriptions; the retained
    // messages they bring come with the acknowledgement or right after it.
    enum class Kind { Message, Connected, Subscribed, Disconnected, Acknowledged };
    Kind kind = Kind::Message;
    std::string topic;
    std::string payload;  // bytes as received
    bool retained = false;
    std::string news;      // Connected, Disconnected: what happened, for a status line
    int messageId = 0;     // Acknowledged
    bool refused = false;  // Disconnected: the broker or its certificate said no
  };
  using Wake = std::function<void()>;

  // At most `mostMessages` messages wait; a newer one drops the oldest.
  explicit Inbox(std::size_t mostMessages = MOST_MESSAGES) : m_mostMessages(mostMessages) {}

  // Called, with the inbox locked, when an entry arrives and no wake is owed yet.
  void SetWake(Wake wake);
  // No wake from here on.
  void Close();
  void Put(Entry entry);
  // At most `most` entries, oldest first. While `more` is true, entries remain and no wake
  // comes for them: the taker comes back for them itself.
  std::vector<Entry> Take(std::size_t most, bool& more);
  // Messages dropped so far because the most messages waited.
  std::size_t Dropped() const;

 private:
  const std::size_t m_mostMessages;
  mutable std::mutex m_mutex;
  std::deque<Entry> m_entries;
  std::size_t m_messages = 0;
  std::size_t m_dropped = 0;
  Wake m_wake;
  bool m_wakeOwed = false;
};

// What a connection needs: the settings it copies, and what the face adds.
struct BrokerOptions {
  Settings settings;  // host, port, tls, CA file, user and client id
  std::optional<std::string> password;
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
  BrokerConnection(BrokerOptions options, std::shared_ptr<Inbox> inbox);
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
  // Publishes and waits at most `patience` for the broker to acknowledge it.
  bool PublishAndWait(const std::string& topic, std::string_view payload, bool retain,
                      std::chrono::milliseconds patience);
  // Disconnects and ends the thread. False when the thread outlasted `patience` (blocked in a
  // name lookup or a connect): it then still runs, and this object must be let go of, never
  // destroyed.
  bool Stop(std::chrono::milliseconds patience);

 private:
  enum class Trouble { None, Unreachable, Refused };

  bool SetUp();
  bool SetUpTls();
  void Run();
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
  static void OnPublish(mosquitto* client, void* self, int messageId);
  static void OnSubscribe(mosquitto* client, void* self, int messageId, int count,
                          const int* granted);
  static void OnLog(mosquitto* client, void* self, int level, const char* text);

  MosquittoLibrary m_library;  // first in, last out: the client needs the library
  BrokerOptions m_options;
  std::shared_ptr<Inbox> m_inbox;
  FileHandle m_caFile;  // the CA file checked, which the library reads through /proc/self/fd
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

// Stops `connection` within `patience`. When its thread outlasted it (blocked on the network),
// the connection is kept for the rest of the process, never destroyed, so that the thread never
// runs on freed memory: `connection` is then empty, and the result false.
bool StopOrLetGo(std::unique_ptr<BrokerConnection>& connection, std::chrono::milliseconds patience);

}  // namespace mqtt
