/*
 * Runs one libmosquitto client on a thread of its own: Run repeats Session, which connects, turns
 * the network loop and tells how the connection ended, and RetryDelay makes the next wait from
 * that outcome. The connect, message and publish callbacks run inside the loop's turns, on that
 * same thread, and hand messages and news to the inbox. Other threads publish through the
 * library's queue, and only while m_connected is true. m_mutex and m_wake carry the stop request,
 * the end of the thread and the acknowledgement that PublishAndWait waits for.
 */
#include "mqtt/broker_connection.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "mqtt/inbox.h"
#include "mqtt/mosquitto_functions.h"
#include "program.h"

namespace mqtt {

namespace {

constexpr int KEEPALIVE_SECONDS = 30;
constexpr int QOS = 1;
// How long one turn of the network loop waits for traffic; a publish from another thread wakes
// it at once, so this only bounds how soon a stop is noticed.
constexpr int LOOP_TIMEOUT_MS = 100;
// Turns of the loop that may pass while the disconnect goes out at the end.
constexpr int TURNS_TO_DISCONNECT = 5;

}  // namespace

// When the library does not load or makes no client, m_client stays null, and Start then says so
// and runs no thread. The options are set here, before Start, because the first connect already
// uses them.
BrokerConnection::BrokerConnection(BrokerOptions options, std::shared_ptr<Inbox> inbox)
    : m_options(std::move(options)), m_inbox(std::move(inbox)) {
  if (!m_library.Loaded()) {
    return;
  }
  // `this` comes back to each callback as `self`, so the object must stay at its address while the
  // client exists. The `true` asks for a clean session.
  m_client = Mosquitto().create(m_options.clientId.c_str(), true, this);
  if (m_client == nullptr) {
    return;
  }
  // The network loop runs on this object's own thread, not on one the library starts.
  Mosquitto().threaded_set(m_client, true);
  // Small messages that should go at once: without this, a state published right after an
  // acknowledgement waits for the broker's delayed ACK (some 40 ms).
  Mosquitto().int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
  Mosquitto().connect_callback_set(m_client, &BrokerConnection::OnConnect);
  Mosquitto().message_callback_set(m_client, &BrokerConnection::OnMessage);
  Mosquitto().publish_callback_set(m_client, &BrokerConnection::OnPublish);
  Mosquitto().log_callback_set(m_client, &BrokerConnection::OnLog);
  // The will travels in the connect packet, so it has to be set before connecting. The broker
  // publishes it when the connection ends without a proper disconnect.
  Mosquitto().will_set(m_client, m_options.willTopic.c_str(),
                       static_cast<int>(m_options.willPayload.size()), m_options.willPayload.data(),
                       QOS, true);
  if (!m_options.username.empty()) {
    // A null password sends the user name alone, which differs from sending an empty password.
    Mosquitto().username_pw_set(m_client, m_options.username.c_str(),
                                m_options.password ? m_options.password->c_str() : nullptr);
  }
  if (m_options.tls) {
    // The broker's certificate and name are always verified: against the CA file given, or
    // against the system's certificate authorities.
    if (m_options.caFile.empty()) {
      Mosquitto().int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    Mosquitto().tls_set(m_client, m_options.caFile.empty() ? nullptr : m_options.caFile.c_str(),
                        nullptr, nullptr, nullptr, nullptr);
  }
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
  if (m_client == nullptr) {
    std::fprintf(stderr, "%s: MQTT: cannot make a client (%s); MQTT stays off\n",
                 QTR57_PROGRAM_NAME, std::strerror(errno));
    return;
  }
  m_thread = std::thread([this] { Run(); });
}

// True means that the library accepted the message, not that the broker has it: the network thread
// sends it later.
bool BrokerConnection::Publish(const std::string& topic, std::string_view payload, bool retain) {
  if (!m_connected) {
    return false;
  }
  return Mosquitto().publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), QOS, retain) == MOSQ_ERR_SUCCESS;
}

bool BrokerConnection::PublishAndWait(const std::string& topic, std::string_view payload,
                                      bool retain, std::chrono::milliseconds patience) {
  if (!m_connected) {
    return false;
  }
  // Locked before the publish, because the acknowledgement can reach the network thread before the
  // id is noted below. OnPublish then waits for the mutex, which wait_for releases once
  // m_awaitedId is set. There is room for one awaited id, so calls must not overlap.
  std::unique_lock lock(m_mutex);
  int id = 0;
  if (Mosquitto().publish(m_client, &id, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), QOS, retain) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  m_awaitedId = id;
  m_awaitedAcked = false;
  const bool acked = m_wake.wait_for(lock, patience, [this] { return m_awaitedAcked; });
  // No message has the id -1, so an acknowledgement that comes after the patience ran out is
  // ignored.
  m_awaitedId = -1;
  return acked;
}

bool BrokerConnection::Stop(std::chrono::milliseconds patience) {
  {
    // Although m_stopping is atomic, it is set under the mutex: otherwise the stop could fall
    // between SleepUnlessStopped's test and its sleep, and the wake would be lost for the whole
    // delay.
    const std::scoped_lock lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  // Never started, or already joined by an earlier Stop: there is nothing to wait for.
  if (!m_thread.joinable()) {
    return true;
  }
  if (m_connected) {
    // Queued after whatever the owner published last; it also wakes the network loop at once.
    Mosquitto().disconnect(m_client);
  }
  std::unique_lock lock(m_mutex);
  // join has no time limit, so the wait is for m_finished, which Run sets when it leaves its loop.
  // A thread that outlasts the patience is detached and goes on using this object's members, so
  // the object has to outlive it.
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
  // Lives across sessions, since it remembers how far the waiting time has grown.
  RetryDelay delay(m_options.retry);
  while (!m_stopping) {
    const RetryDelay::Outcome outcome = Session();
    if (m_stopping) {
      break;
    }
    SleepUnlessStopped(delay.After(outcome));
  }
  {
    const std::scoped_lock lock(m_mutex);
    m_finished = true;
  }
  m_wake.notify_all();
}

RetryDelay::Outcome BrokerConnection::Session() {
  using Outcome = RetryDelay::Outcome;
  const std::string broker = m_options.host + ":" + std::to_string(m_options.port);
  // Cleared for each attempt: a refusal left from the last one would end the loop below before its
  // first turn.
  m_refusal = Trouble::None;
  m_lastError.clear();
  int code =
      Mosquitto().connect(m_client, m_options.host.c_str(), m_options.port, KEEPALIVE_SECONDS);
  if (m_stopping) {
    // Stopped while the connect hung: nothing more is said or done.
    return Outcome::Unreachable;
  }
  if (code != MOSQ_ERR_SUCCESS) {
    if (code == MOSQ_ERR_TLS) {
      Report(Trouble::Refused, "TLS with the broker at " + broker + " failed (" + ErrorText(code) +
                                   "); trying again now and then");
      return Outcome::Refused;
    }
    Report(Trouble::Unreachable, "cannot reach the broker at " + broker + " (" + ErrorText(code) +
                                     "); trying again in the background");
    return Outcome::Unreachable;
  }
  // A successful connect call does not yet mean that the broker accepted the client. Its answer
  // arrives during these turns, through OnConnect, which sets either m_connected or m_refusal.
  while (!m_stopping && m_refusal == Trouble::None) {
    code = Mosquitto().loop(m_client, LOOP_TIMEOUT_MS, 1);
    if (code != MOSQ_ERR_SUCCESS) {
      break;
    }
  }
  // Reads whether this session ever connected and turns further publishes away in one step. The
  // Disconnected entry below thus follows only a Connected one.
  const bool wasConnected = m_connected.exchange(false);
  if (m_stopping) {
    // Whatever is queued (the owner's last words) goes out before the disconnect.
    Mosquitto().disconnect(m_client);
    // Each turn waits at most 100 ms for traffic, so five add about half a second to a stop. Once
    // the connection is closed the loop returns an error, which ends the turns sooner.
    for (int turn = 0; turn < TURNS_TO_DISCONNECT; ++turn) {
      if (Mosquitto().loop(m_client, LOOP_TIMEOUT_MS, 1) != MOSQ_ERR_SUCCESS) {
        break;
      }
    }
    return Outcome::Lost;
  }
  Mosquitto().disconnect(m_client);
  if (wasConnected) {
    m_inbox->Put({Inbox::Entry::Kind::Disconnected, {}, {}, false});
  }
  // OnConnect has already reported the refusal, so just the outcome is passed on.
  if (m_refusal == Trouble::Refused) {
    return Outcome::Refused;
  }
  // The TLS handshake can also fail in the loop instead of in the connect call. Before a
  // connection was made that counts as a refusal, with its own waiting time; afterwards it is an
  // ordinary loss.
  if (code == MOSQ_ERR_TLS && !wasConnected) {
    Report(Trouble::Refused, "TLS with the broker at " + broker + " failed (" + ErrorText(code) +
                                 "); trying again now and then");
    return Outcome::Refused;
  }
  Report(Trouble::Unreachable,
         (wasConnected ? "lost the connection to the broker at " : "cannot reach the broker at ") +
             broker + " (" + ErrorText(code) + "); trying again");
  return wasConnected ? Outcome::Lost : Outcome::Unreachable;
}

// Speaks only when the kind of trouble changes: ten unreachable attempts in a row give one line,
// and a refusal after them a second. OnConnect sets m_reported back to None, so trouble after a
// good connection is reported again.
void BrokerConnection::Report(Trouble trouble, const std::string& text) {
  if (trouble == m_reported) {
    return;
  }
  m_reported = trouble;
  std::fprintf(stderr, "%s: MQTT: %s\n", QTR57_PROGRAM_NAME, text.c_str());
}

void BrokerConnection::SleepUnlessStopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(m_mutex);
  m_wake.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

std::string BrokerConnection::ErrorText(int code) const {
  // MOSQ_ERR_ERRNO means that the cause is in errno, so the system's text is used. The last error
  // line that OnLog kept in this session follows, as it can say more than the code.
  std::string text = code == MOSQ_ERR_ERRNO ? std::strerror(errno) : Mosquitto().strerror(code);
  if (!m_lastError.empty()) {
    text += " " + m_lastError;
  }
  return text;
}

void BrokerConnection::OnConnect(mosquitto* client, void* self, int code) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  const BrokerOptions& options = connection.m_options;
  if (code != 0) {
    // Ends Session's loop. m_connected stays false, so the inbox hears nothing of this attempt.
    connection.m_refusal = Trouble::Refused;
    connection.Report(Trouble::Refused, "the broker at " + options.host + ":" +
                                            std::to_string(options.port) + " refused the panel (" +
                                            Mosquitto().connack_string(code) +
                                            "); trying again now and then");
    Mosquitto().disconnect(client);
    return;
  }
  // A clean session: the subscriptions are made again on every connect.
  for (const std::string& topic : options.subscriptions) {
    Mosquitto().subscribe(client, nullptr, topic.c_str(), QOS);
  }
  // A connect with no trouble reported before it is silent; this line answers an earlier
  // complaint.
  if (connection.m_reported != Trouble::None) {
    std::fprintf(stderr, "%s: MQTT: connected to the broker at %s:%d\n", QTR57_PROGRAM_NAME,
                 options.host.c_str(), options.port);
    connection.m_reported = Trouble::None;
  }
  // Set before the Connected entry goes in, so that an owner who publishes on that news is not
  // turned away.
  connection.m_connected = true;
  connection.m_inbox->Put({Inbox::Entry::Kind::Connected, {}, {}, false});
}

void BrokerConnection::OnMessage(mosquitto* /*client*/, void* self,
                                 const mosquitto_message* message) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  const auto length = static_cast<std::size_t>(std::max(message->payloadlen, 0));
  std::string payload;
  // An empty message may have a null payload pointer, so it is not read. Topic and payload are
  // copied because the library frees the message after the callback.
  if (length > 0) {
    payload.assign(static_cast<const char*>(message->payload), length);
  }
  connection.m_inbox->Put(
      {Inbox::Entry::Kind::Message, message->topic, std::move(payload), message->retain});
}

void BrokerConnection::OnPublish(mosquitto* /*client*/, void* self, int messageId) {
  auto& connection = *static_cast<BrokerConnection*>(self);
  {
    const std::scoped_lock lock(connection.m_mutex);
    // Messages sent with Publish are acknowledged here too; only the awaited id may wake
    // PublishAndWait.
    if (messageId != connection.m_awaitedId) {
      return;
    }
    connection.m_awaitedAcked = true;
  }
  connection.m_wake.notify_all();
}

void BrokerConnection::OnLog(mosquitto* /*client*/, void* self, int level, const char* text) {
  if (level == MOSQ_LOG_ERR) {
    static_cast<BrokerConnection*>(self)->m_lastError = text;
  }
}

}  // namespace mqtt
