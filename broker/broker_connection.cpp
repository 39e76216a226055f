#include "broker/broker_connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "diagnostics/log.h"

namespace broker {

namespace {

using diagnostics::Priority;

constexpr int QOS = 1;
// How long one turn of the network loop waits for traffic; a publish from another thread wakes
// it at once, so this only bounds how soon a stop is noticed.
constexpr int LOOP_TIMEOUT_MS = 100;
// Turns of the loop that may pass while the disconnect goes out at the end.
constexpr int TURNS_TO_DISCONNECT = 5;
// Where Debian keeps the system's certificate authorities, hashed for OpenSSL.
constexpr const char* SYSTEM_CERTIFICATES = "/etc/ssl/certs";
// Connections let go of whose threads still run (each a thread, its socket and the library's
// wake-up pair). A connect to a host that drops SYNs hangs for some two minutes, and each reload
// that changes the broker lets go of one: without a bound, reloads in that time would pile them
// up to the service's limit of descriptors (1024 under systemd), and every open would then fail.
constexpr int MOST_LET_GO = 16;

void Log(Priority priority, const std::string& text) {
  diagnostics::Log(priority, "MQTT: " + text);
}

// MQTT 5's refusals that MQTT 3.1.1 has too, as 3.1.1 numbers them: one wording for both.
int OlderRefusal(int reason) {
  switch (reason) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
      return CONNACK_REFUSED_PROTOCOL_VERSION;
    case MQTT_RC_CLIENTID_NOT_VALID:
      return CONNACK_REFUSED_IDENTIFIER_REJECTED;
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
      return CONNACK_REFUSED_SERVER_UNAVAILABLE;
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
      return CONNACK_REFUSED_BAD_USERNAME_PASSWORD;
    case MQTT_RC_NOT_AUTHORIZED:
      return CONNACK_REFUSED_NOT_AUTHORIZED;
    default:
      return -1;
  }
}

// The connections let go of that still run, across the process. Never destroyed: a thread let go
// of may still run while the process ends.
struct LetGoCount {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  bool said = false;  // that a connect waits, said until one may go again
};

LetGoCount& LetGoRunning() {
  static auto* count = new LetGoCount;
  return *count;
}

}  // namespace

BrokerConnection::BrokerConnection(BrokerAccount account, ClientRole role,
                                   std::shared_ptr<Inbox> inbox)
    : m_account(std::move(account)), m_role(std::move(role)), m_inbox(std::move(inbox)) {
  m_account.settings.clientId += m_role.clientIdSuffix;
  if (!m_library.Loaded()) {
    return;  // said once, by the library
  }
  m_client = Mosquitto().create(m_account.settings.clientId.c_str(), true, this);
  if (m_client == nullptr) {
    Log(Priority::Error,
        "cannot make a client (" + std::string(std::strerror(errno)) + "); MQTT stays off");
    return;
  }
  if (!SetUp()) {
    Mosquitto().destroy(m_client);
    m_client = nullptr;
  }
}

bool BrokerConnection::SetUp() {
  const MosquittoFunctions& m = Mosquitto();
  const Settings& settings = m_account.settings;
  auto failed = [](const char* what, int code) {
    Log(Priority::Error, std::string("cannot set up the client: ") + what + " (" +
                             Mosquitto().strerror(code) + "); MQTT stays off");
    return false;
  };
  int code = MOSQ_ERR_SUCCESS;
  // The network loop runs on this object's own thread, not on one the library starts.
  if ((code = m.threaded_set(m_client, true)) != MOSQ_ERR_SUCCESS) {
    return failed("threads", code);
  }
  // Small messages that should go at once: without this, a state published right after an
  // acknowledgement waits for the broker's delayed ACK (some 40 ms).
  if ((code = m.int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1)) != MOSQ_ERR_SUCCESS) {
    return failed("TCP_NODELAY", code);
  }
  if ((code = m.int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5)) !=
      MOSQ_ERR_SUCCESS) {
    return failed("MQTT 5", code);
  }
  m.connect_callback_set(m_client, &BrokerConnection::OnConnect);
  m.message_callback_set(m_client, &BrokerConnection::OnMessage);
  // The v5 form: under MQTT 5 it carries the broker's verdict (0x87 where its access rules refuse
  // the message), which the v3 form drops; under 3.1.1 the verdict is always 0.
  m.publish_v5_callback_set(m_client, &BrokerConnection::OnPublish);
  m.subscribe_callback_set(m_client, &BrokerConnection::OnSubscribe);
  m.unsubscribe_callback_set(m_client, &BrokerConnection::OnUnsubscribe);
  m.log_callback_set(m_client, &BrokerConnection::OnLog);
  if (!m_role.willTopic.empty() &&
      (code = m.will_set(m_client, m_role.willTopic.c_str(),
                         static_cast<int>(m_role.willPayload.size()), m_role.willPayload.data(),
                         QOS, true)) != MOSQ_ERR_SUCCESS) {
    return failed("the will", code);
  }
  if (!settings.username.empty()) {
    if ((code = m.username_pw_set(m_client, settings.username.c_str(),
                                  m_account.password ? m_account.password->c_str() : nullptr)) !=
        MOSQ_ERR_SUCCESS) {
      return failed("the username", code);
    }
  }
  return !settings.tls || SetUpTls();
}

bool BrokerConnection::SetUpTls() {
  const MosquittoFunctions& m = Mosquitto();
  const std::string& caFile = m_account.settings.caFile;
  std::string caPath;
  if (caFile.empty()) {
    int code = m.int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (code != MOSQ_ERR_SUCCESS) {
      Log(Priority::Error, std::string("cannot use the system's certificate authorities (") +
                               m.strerror(code) + "); MQTT stays off");
      return false;
    }
  } else {
    // Checked as every file a program reads, and then read by the library through the very file
    // opened: neither a FIFO nor a swapped path can block or fool it. Opened here unless the
    // account was read with it open.
    if (!m_account.caFile.Valid()) {
      OpenedFile opened = OpenSmallFile(caFile, Privacy::Any);
      if (!opened.file.Valid()) {
        diagnostics::Log(Priority::Error,
                         "ca_file " + caFile + ": " + opened.error + "; MQTT stays off");
        return false;
      }
      m_account.caFile = std::move(opened.file);
    }
    caPath = "/proc/self/fd/" + std::to_string(m_account.caFile.Fd());
  }
  // The broker's certificate and name are always verified (the library's default; there is no
  // switch to turn that off): against the CA file given, or the system's authorities.
  const int code =
      m.tls_set(m_client, caFile.empty() ? nullptr : caPath.c_str(),
                caFile.empty() ? SYSTEM_CERTIFICATES : nullptr, nullptr, nullptr, nullptr);
  if (code != MOSQ_ERR_SUCCESS) {
    Log(Priority::Error, "cannot set up TLS with " +
                             (caFile.empty() ? std::string("the system's certificate authorities")
                                             : "ca_file " + caFile) +
                             " (" + m.strerror(code) + "); MQTT stays off");
    return false;
  }
  return true;
}

BrokerConnection::~BrokerConnection() {
  if (m_thread.joinable()) {
    Stop(std::chrono::milliseconds::max());
  }
  if (m_client != nullptr) {
    Mosquitto().destroy(m_client);
  }
}

void BrokerConnection::Start() {
  if (m_client != nullptr) {
    m_thread = std::thread([this] { Run(); });
  }
}

int BrokerConnection::Send(int* id, const std::string& topic, std::string_view payload,
                           bool retain) {
  const int code = Mosquitto().publish(
      m_client, id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), QOS, retain);
  // MQTT 5 tells the client the broker's packet size limit, and the library holds to it.
  if (code == MOSQ_ERR_OVERSIZE_PACKET && !m_saidOversize.exchange(true)) {
    Log(Priority::Error, "the broker at " + Broker() + " takes no message as large as the one on " +
                             topic + " (its max_packet_size); it is not published");
  }
  return code;
}

bool BrokerConnection::Publish(const std::string& topic, std::string_view payload, bool retain) {
  return m_connected && Send(nullptr, topic, payload, retain) == MOSQ_ERR_SUCCESS;
}

std::optional<int> BrokerConnection::PublishNoted(const std::string& topic,
                                                  std::string_view payload, bool retain) {
  if (!m_connected) {
    return std::nullopt;
  }
  // Locked until the id is noted: the acknowledgement may come at once, on the other thread.
  const std::scoped_lock lock(m_mutex);
  int id = 0;
  if (Send(&id, topic, payload, retain) != MOSQ_ERR_SUCCESS) {
    return std::nullopt;
  }
  m_noted.insert(id);
  return id;
}

bool BrokerConnection::PublishAndWait(const std::string& topic, std::string_view payload,
                                      bool retain, std::chrono::milliseconds patience) {
  if (!m_connected) {
    return false;
  }
  std::unique_lock lock(m_mutex);
  int id = 0;
  if (Send(&id, topic, payload, retain) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  m_awaitedId = id;
  m_awaitedAcked = false;
  const bool acked = m_wake.wait_for(lock, patience, [this] { return m_awaitedAcked; });
  m_awaitedId = -1;
  return acked;
}

bool BrokerConnection::UnsubscribeAndWait(std::chrono::milliseconds patience) {
  if (!m_connected || m_role.subscriptions.empty()) {
    return false;
  }
  std::unique_lock lock(m_mutex);
  int id = 0;
  for (const std::string& topic : m_role.subscriptions) {
    if (Mosquitto().unsubscribe(m_client, &id, topic.c_str()) != MOSQ_ERR_SUCCESS) {
      return false;
    }
  }
  // The broker answers in order: the last answer is for all.
  m_awaitedId = id;
  m_awaitedAcked = false;
  const bool acked = m_wake.wait_for(lock, patience, [this] { return m_awaitedAcked; });
  m_awaitedId = -1;
  return acked;
}

bool BrokerConnection::Stop(std::chrono::milliseconds patience) {
  {
    const std::scoped_lock lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  {
    // Taken so that a thread about to wait for room to connect sees the stop.
    const std::scoped_lock lock(LetGoRunning().mutex);
  }
  LetGoRunning().ended.notify_all();
  if (!m_thread.joinable()) {
    return true;
  }
  if (m_connected) {
    // Queued after whatever the owner published last; it also wakes the network loop at once.
    Mosquitto().disconnect(m_client);
  }
  std::unique_lock lock(m_mutex);
  const bool finished = m_wake.wait_for(lock, patience, [this] { return m_finished; });
  lock.unlock();
  if (!finished) {
    m_thread.detach();
    return false;
  }
  m_thread.join();
  return true;
}

void BrokerConnection::Run() {
  RetryDelay delay(m_role.retry);
  while (!m_stopping) {
    bool speakOlderMqtt = false;
    const RetryDelay::Outcome outcome = Session(speakOlderMqtt);
    if (m_stopping) {
      break;
    }
    if (speakOlderMqtt) {
      // A broker that speaks only MQTT 3.1.1 refused 5: asked again at once, in 3.1.1.
      m_v5 = false;
      Mosquitto().int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
      Log(Priority::Notice, "the broker at " + Broker() +
                                " speaks MQTT 3.1.1, not 5: a command sent retained while the face "
                                "is connected cannot be told from one sent plainly");
      continue;
    }
    SleepUnlessStopped(delay.After(outcome));
  }
  std::unique_ptr<BrokerConnection> self;
  {
    const std::scoped_lock lock(m_mutex);
    m_finished = true;
    self = std::move(m_self);
    // Told under the lock: once it is released, a connection let go of may be freed at once.
    m_wake.notify_all();
  }
  if (!self) {
    return;
  }
  // A connection let go of is freed here, the last this thread does with it; its place is free
  // only once its socket is closed.
  self.reset();
  LetGoCount& count = LetGoRunning();
  {
    const std::scoped_lock lock(count.mutex);
    --count.running;
    count.said = false;
  }
  count.ended.notify_all();
}

bool BrokerConnection::RoomToConnect() {
  LetGoCount& count = LetGoRunning();
  std::unique_lock lock(count.mutex);
  if (count.running >= MOST_LET_GO && !m_stopping && !std::exchange(count.said, true)) {
    Log(Priority::Warning, std::to_string(count.running) +
                               " connections given up on still hang in their connect; the "
                               "connect to the broker at " +
                               Broker() + " waits until one of them ends");
  }
  count.ended.wait(lock, [this, &count] { return m_stopping || count.running < MOST_LET_GO; });
  return !m_stopping;
}

void BrokerConnection::LetGo(std::unique_ptr<BrokerConnection> connection) {
  std::unique_ptr<BrokerConnection> ended;
  {
    BrokerConnection& kept = *connection;
    const std::scoped_lock lock(kept.m_mutex);
    if (kept.m_finished) {
      // Its thread ended after Stop gave up on it: nothing more runs on it.
      ended = std::move(connection);
    } else {
      kept.m_self = std::move(connection);
      const std::scoped_lock counting(LetGoRunning().mutex);
      ++LetGoRunning().running;
    }
  }
}

RetryDelay::Outcome BrokerConnection::Session(bool& speakOlderMqtt) {
  using Outcome = RetryDelay::Outcome;
  using Clock = std::chrono::steady_clock;
  m_refusal = Trouble::None;
  m_speakOlderMqtt = false;
  m_lastError.clear();
  const Settings& settings = m_account.settings;
  if (!RoomToConnect()) {
    return Outcome::Unreachable;  // stopped while it waited
  }
  int code =
      Mosquitto().connect(m_client, settings.host.c_str(), settings.port, settings.keepalive);
  if (m_stopping) {
    // Stopped while the connect hung: nothing more is said or done.
    return Outcome::Unreachable;
  }
  if (code != MOSQ_ERR_SUCCESS) {
    if (code == MOSQ_ERR_TLS) {
      Report(Trouble::Refused, "TLS with the broker at " + Broker() + " failed (" +
                                   ErrorText(code) + ")" + Again("now and then"));
      return Outcome::Refused;
    }
    Report(Trouble::Unreachable, "cannot reach the broker at " + Broker() + " (" + ErrorText(code) +
                                     ")" + Again("in the background"));
    return Outcome::Unreachable;
  }
  const int one = 1;
  while (!m_stopping && m_refusal == Trouble::None && !m_speakOlderMqtt) {
    code = Mosquitto().loop(m_client, LOOP_TIMEOUT_MS, 1);
    if (code != MOSQ_ERR_SUCCESS) {
      break;
    }
    // Each segment from the broker acknowledged at once, not up to 40 ms later: a broker that
    // keeps Nagle's algorithm on (mosquitto's default) holds the next command until the face
    // acknowledged its last small message (the PUBACK of a state). Linux leaves quick
    // acknowledgements by itself now and then, so they are asked for again after every turn.
    if (const int fd = Mosquitto().socket(m_client); fd >= 0) {
      setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
    if (m_saidDropping && m_connected &&
        Clock::now() - m_connectedAt >= m_role.retry.shortestSteady) {
      m_saidDropping = false;
      m_lostSoon = 0;
      Log(Priority::Info, "the connection to the broker at " + Broker() + " holds again");
    }
  }
  const bool wasConnected = m_connected.exchange(false);
  if (m_stopping) {
    // Whatever is queued (the owner's last words) goes out before the disconnect.
    Mosquitto().disconnect(m_client);
    for (int turn = 0; turn < TURNS_TO_DISCONNECT; ++turn) {
      if (Mosquitto().loop(m_client, LOOP_TIMEOUT_MS, 1) != MOSQ_ERR_SUCCESS) {
        break;
      }
    }
    return Outcome::Lost;
  }
  Mosquitto().disconnect(m_client);
  if (m_speakOlderMqtt) {
    speakOlderMqtt = true;
    return Outcome::Unreachable;
  }
  if (m_refusal == Trouble::Refused) {
    return Outcome::Refused;
  }
  if (code == MOSQ_ERR_TLS && !wasConnected) {
    Report(Trouble::Refused, "TLS with the broker at " + Broker() + " failed (" + ErrorText(code) +
                                 ")" + Again("now and then"));
    return Outcome::Refused;
  }
  if (!wasConnected) {
    Report(Trouble::Unreachable,
           "cannot reach the broker at " + Broker() + " (" + ErrorText(code) + ")" + Again(""));
    return Outcome::Unreachable;
  }
  const bool soon = Clock::now() - m_connectedAt < m_role.retry.shortestSteady;
  Lost(soon, "lost the connection to the broker at " + Broker() + " (" + ErrorText(code) + ")" +
                 Again(""));
  return soon ? Outcome::LostSoon : Outcome::Lost;
}

void BrokerConnection::Lost(bool soon, const std::string& text) {
  m_lostSoon = soon ? m_lostSoon + 1 : 0;
  if (m_lostSoon < 2) {
    m_saidDropping = false;
    Report(Trouble::Unreachable, text);
    return;
  }
  // Twice in a row: a pattern, said once; then quiet until a connection holds again.
  if (!m_saidDropping) {
    m_saidDropping = true;
    m_reported = Trouble::Unreachable;
    Log(Priority::Warning,
        "the broker at " + Broker() +
            " keeps dropping this connection soon after it is made: another client may use the "
            "same client_id \"" +
            m_account.settings.clientId +
            "\", or the broker's max_packet_size may be smaller than the face's messages; trying "
            "again less and less often");
  }
  m_inbox->Put({Inbox::Entry::Kind::Disconnected, {}, {}, false, text, 0});
}

void BrokerConnection::Report(Trouble trouble, const std::string& text) {
  if (trouble == m_reported) {
    return;
  }
  m_reported = trouble;
  Log(trouble == Trouble::Refused ? Priority::Error : Priority::Warning, text);
  m_inbox->Put(
      {Inbox::Entry::Kind::Disconnected, {}, {}, false, text, 0, trouble == Trouble::Refused});
}

void BrokerConnection::SleepUnlessStopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(m_mutex);
  m_wake.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

std::string BrokerConnection::ErrorText(int code) const {
  std::string text;
  if (code == MOSQ_ERR_ERRNO) {
    text = std::strerror(errno);
  } else if (code == MOSQ_ERR_KEEPALIVE) {
    // libmosquitto 2.0 names this one "Unknown error.": the broker, or a link on the way, hung.
    text = "no answer from the broker within the keepalive of " +
           std::to_string(m_account.settings.keepalive) + " s";
  } else {
    text = Mosquitto().strerror(code);
  }
  if (!m_lastError.empty()) {
    text += " ";
    text += m_lastError;
  }
  return text;
}

std::string BrokerConnection::Again(const std::string& how) const {
  if (m_role.oneShot) {
    return {};
  }
  return how.empty() ? "; trying again" : "; trying again " + how;
}

std::string BrokerConnection::Broker() const {
  return m_account.settings.host + ":" + std::to_string(m_account.settings.port);
}

std::string BrokerConnection::RefusalText(int code) const {
  if (!m_v5) {
    return Mosquitto().connack_string(code);
  }
  const int older = OlderRefusal(code);
  return older >= 0 ? Mosquitto().connack_string(older) : Mosquitto().reason_string(code);
}

void BrokerConnection::OnConnect(mosquitto* client, void* self, int code) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  if (code != 0) {
    // A broker of MQTT 3.1.1 answers 5 with its own "unacceptable protocol version".
    if (connection.m_v5 && (code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION ||
                            code == CONNACK_REFUSED_PROTOCOL_VERSION)) {
      connection.m_speakOlderMqtt = true;
    } else {
      connection.m_refusal = Trouble::Refused;
      connection.Report(Trouble::Refused, "the broker at " + connection.Broker() + " refused " +
                                              connection.m_role.client + " (" +
                                              connection.RefusalText(code) + ")" +
                                              connection.Again("now and then"));
    }
    Mosquitto().disconnect(client);
    return;
  }
  // A clean session: the subscriptions are made again on every connect. With MQTT 5 each is
  // asked to keep the retain flag as the sender set it, so that a stored command is known as
  // one even while the face is connected.
  connection.m_lastSubscription = -1;
  for (const std::string& topic : connection.m_role.subscriptions) {
    int* id = &connection.m_lastSubscription;
    const int subscribed = connection.m_v5
                               ? Mosquitto().subscribe_v5(client, id, topic.c_str(), QOS,
                                                          MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr)
                               : Mosquitto().subscribe(client, id, topic.c_str(), QOS);
    if (subscribed != MOSQ_ERR_SUCCESS) {
      connection.m_lastError = "(cannot subscribe to " + topic + ")";
      Mosquitto().disconnect(client);
      return;
    }
  }
  {
    // Message ids start again with each connection: what was noted before will not be answered.
    const std::scoped_lock lock(connection.m_mutex);
    connection.m_noted.clear();
  }
  const std::string news = "connected to the broker at " + connection.Broker();
  if (connection.m_reported != Trouble::None && !connection.m_saidDropping) {
    Log(Priority::Info, news);
  }
  connection.m_reported = Trouble::None;
  connection.m_connectedAt = std::chrono::steady_clock::now();
  connection.m_connected = true;
  connection.m_inbox->Put({Inbox::Entry::Kind::Connected, {}, {}, false, news, 0});
}

void BrokerConnection::OnMessage(mosquitto* /*client*/, void* self,
                                 const mosquitto_message* message) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  const auto length = static_cast<std::size_t>(std::max(message->payloadlen, 0));
  std::string payload;
  if (length > 0) {
    payload.assign(static_cast<const char*>(message->payload), length);
  }
  connection.m_inbox->Put(
      {Inbox::Entry::Kind::Message, message->topic, std::move(payload), message->retain, {}, 0});
}

void BrokerConnection::OnPublish(mosquitto* /*client*/, void* self, int messageId, int reason,
                                 const mosquitto_property* /*properties*/) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  {
    const std::scoped_lock lock(connection.m_mutex);
    if (connection.m_noted.erase(messageId) > 0) {
      connection.m_inbox->Put(
          {Inbox::Entry::Kind::Acknowledged, {}, {}, false, {}, messageId, false, reason});
      return;
    }
    if (messageId != connection.m_awaitedId) {
      return;
    }
    connection.m_awaitedAcked = true;
  }
  connection.m_wake.notify_all();
}

void BrokerConnection::OnUnsubscribe(mosquitto* /*client*/, void* self, int messageId) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  {
    const std::scoped_lock lock(connection.m_mutex);
    if (messageId != connection.m_awaitedId) {
      return;
    }
    connection.m_awaitedAcked = true;
  }
  connection.m_wake.notify_all();
}

void BrokerConnection::OnSubscribe(mosquitto* /*client*/, void* self, int messageId, int /*count*/,
                                   const int* /*granted*/) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  // The broker answers a connection's subscriptions in order: the last answer is for all.
  if (messageId == connection.m_lastSubscription) {
    connection.m_inbox->Put({Inbox::Entry::Kind::Subscribed, {}, {}, false, {}, 0});
  }
}

void BrokerConnection::OnLog(mosquitto* /*client*/, void* self, int level, const char* text) {
  if (level == MOSQ_LOG_ERR) {
    static_cast<BrokerConnection*>(self)->m_lastError = text;
  }
}

}  // namespace broker
