/*
 * Drives an MQTT broker from a test in two ways: by running the mosquitto command-line tools as
 * child processes, and by holding a libmosquitto client open. Publishing goes through the shared
 * process runner, while reading retained messages starts its own process to capture the output.
 * The long-lived client receives on libmosquitto's network thread, and its callbacks share a
 * mutex-guarded message list with the test thread's queries. Waits poll through QTest::qWaitFor,
 * so Qt events keep being handled meanwhile.
 */
#include "operator_tools.h"

#include <QProcess>
#include <QTest>

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>

#include "test_broker.h"

namespace mqtt_testing {

namespace {

constexpr int CLIENT_PATIENCE_MS = 60000;
constexpr int SUBSCRIBE_PATIENCE_MS = 15000;

}  // namespace

// Also returns -1 when the program cannot start or crashes, so 0 means a normal, successful exit.
// The child's output goes straight to the test's own output.
int RunClient(const QString& program, const QStringList& arguments, const QByteArray& input) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted()) {
    return -1;
  }
  process.write(input);
  // End of input is what lets a tool that reads stdin to its end, such as mosquitto_pub with -s,
  // finish.
  process.closeWriteChannel();
  if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; },
                       CLIENT_PATIENCE_MS)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void Publish(const TestBroker& broker, const QString& topic, const QByteArray& payload,
             bool retain) {
  QStringList arguments = broker.ClientArguments();
  arguments << QStringLiteral("-q") << QStringLiteral("1") << QStringLiteral("-t") << topic;
  // With -s the whole of stdin becomes one message, so the bytes never pass through an argument;
  // -n sends a zero-length one. Empty together with `retain` clears the topic's retained message.
  arguments << (payload.isEmpty() ? QStringLiteral("-n") : QStringLiteral("-s"));
  if (retain) {
    arguments << QStringLiteral("-r");
  }
  if (RunClient(QStringLiteral("mosquitto_pub"), arguments, payload) != 0) {
    throw std::runtime_error("mosquitto_pub failed on " + topic.toStdString());
  }
}

QMap<QString, QByteArray> Retained(const TestBroker& broker, const QString& filter) {
  QProcess process;
  process.start(QStringLiteral("mosquitto_sub"),
                broker.ClientArguments() << QStringLiteral("-v") << QStringLiteral("-t") << filter
                                         << QStringLiteral("--retained-only")
                                         << QStringLiteral("-W") << QStringLiteral("1"));
  if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; },
                       CLIENT_PATIENCE_MS)) {
    throw std::runtime_error("mosquitto_sub never ended");
  }
  QMap<QString, QByteArray> retained;
  for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
    const qsizetype space = line.indexOf(' ');
    // Splits at the first space only: "a/b 1 2" gives topic "a/b" and payload "1 2". The empty
    // piece after the final newline yields -1 and is skipped.
    if (space > 0) {
      retained.insert(QString::fromUtf8(line.left(space)), line.mid(space + 1));
    }
  }
  return retained;
}

Subscriber::Subscriber(const TestBroker& broker, const QString& filter)
    : m_filter(filter.toStdString()) {
  m_client = mosquitto_new(nullptr, true, this);
  mosquitto_subscribe_callback_set(m_client, &Subscriber::OnSubscribe);
  mosquitto_message_callback_set(m_client, &Subscriber::OnMessage);
  // Subscribing here waits for the broker's acceptance and repeats after a reconnect, as a clean
  // session keeps no subscriptions. A refused connection never subscribes, so the constructor
  // times out below.
  mosquitto_connect_callback_set(m_client, [](mosquitto* client, void* self, int code) {
    if (code == 0) {
      mosquitto_subscribe(client, nullptr, static_cast<Subscriber*>(self)->m_filter.c_str(), 1);
    }
  });
  const std::string ca = broker.CaFile().toStdString();
  if (broker.Tls()) {
    mosquitto_tls_set(m_client, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  if (!broker.User().first.isEmpty()) {
    mosquitto_username_pw_set(m_client, broker.User().first.toUtf8().constData(),
                              broker.User().second.toUtf8().constData());
  }
  if (mosquitto_connect(m_client, "127.0.0.1", broker.Port(), 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the watching operator cannot connect");
  }
  // Once the subscription is acknowledged, messages published after construction cannot be missed.
  if (!QTest::qWaitFor(
          [this] {
            const std::scoped_lock lock(m_mutex);
            return m_subscribed;
          },
          SUBSCRIBE_PATIENCE_MS)) {
    throw std::runtime_error("the watching operator did not subscribe");
  }
}

Subscriber::~Subscriber() {
  // Disconnecting lets the network thread end, and the unforced stop joins it, so no callback can
  // touch the members or the client afterwards.
  mosquitto_disconnect(m_client);
  mosquitto_loop_stop(m_client, false);
  mosquitto_destroy(m_client);
}

void Subscriber::OnSubscribe(mosquitto* /*client*/, void* self, int /*id*/, int /*count*/,
                             const int* /*granted*/) {
  auto& subscriber = *static_cast<Subscriber*>(self);
  const std::scoped_lock lock(subscriber.m_mutex);
  subscriber.m_subscribed = true;
}

void Subscriber::OnMessage(mosquitto* /*client*/, void* self, const mosquitto_message* message) {
  auto& subscriber = *static_cast<Subscriber*>(self);
  const std::scoped_lock lock(subscriber.m_mutex);
  // Deep copies are needed because libmosquitto frees the message once the callback returns.
  subscriber.m_messages.append(
      {QString::fromUtf8(message->topic),
       QByteArray(static_cast<const char*>(message->payload), message->payloadlen)});
}

QByteArray Subscriber::Latest(const QString& topic) const {
  const std::scoped_lock lock(m_mutex);
  const auto last = std::find_if(m_messages.crbegin(), m_messages.crend(),
                                 [&topic](const auto& message) { return message.first == topic; });
  return last == m_messages.crend() ? QByteArray() : last->second;
}

int Subscriber::Count(const QString& topic) const {
  const std::scoped_lock lock(m_mutex);
  int count = 0;
  for (const auto& message : m_messages) {
    count += message.first == topic ? 1 : 0;
  }
  return count;
}

// Only the newest payload is compared, so a value quickly replaced by another can go unnoticed. An
// empty `payload` matches at once if nothing has arrived on `topic`.
bool Subscriber::WaitFor(const QString& topic, const QByteArray& payload, int timeoutMs) const {
  return QTest::qWaitFor([&] { return Latest(topic) == payload; }, timeoutMs);
}

}  // namespace mqtt_testing
