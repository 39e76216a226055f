#include "mqtt/mqtt_face.h"

#include <QMetaObject>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/discovery_config.h"
#include "mqtt/inbox.h"
#include "mqtt/quoted_payload.h"
#include "mqtt/receiver_word.h"
#include "panel/receiver_model.h"
#include "program.h"

namespace mqtt {

namespace {

constexpr const char* ONLINE = "online";
constexpr const char* OFFLINE = "offline";

BrokerOptions OptionsFor(const Settings& settings, const Topics& topics,
                         std::optional<std::string> password, RetryPolicy retry) {
  BrokerOptions options;
  options.host = settings.host;
  options.port = settings.port;
  options.tls = settings.tls;
  options.caFile = settings.caFile;
  options.username = settings.username;
  options.password = std::move(password);
  options.clientId = settings.clientId;
  options.willTopic = topics.Availability();
  options.willPayload = OFFLINE;
  options.subscriptions = {topics.Set(1), topics.Set(2)};
  options.retry = retry;
  return options;
}

// Connections whose thread outlasted their close, blocked on the network: kept, never
// destroyed, so that the thread never runs on freed memory; the process ends without them.
std::vector<std::unique_ptr<BrokerConnection>>& Abandoned() {
  static auto* abandoned = new std::vector<std::unique_ptr<BrokerConnection>>();
  return *abandoned;
}

void Complain(const std::string& topic, const std::string& what) {
  std::fprintf(stderr, "%s: MQTT: %s: %s\n", QTR57_PROGRAM_NAME, topic.c_str(), what.c_str());
}

}  // namespace

MqttFace::MqttFace(panel::ReceiverModel& model, const Settings& settings,
                   std::optional<std::string> password, RetryPolicy retry)
    : m_model(model),
      m_topics(settings.topic),
      m_discoveryPrefix(settings.discoveryPrefix),
      m_broker(QString::fromStdString(settings.host + ":" + std::to_string(settings.port))),
      m_inbox(std::make_shared<Inbox>()) {
  // One queued call per batch, not per message: the inbox wakes this object only when it turns
  // non-empty, and Drain comes back by itself while entries remain.
  m_inbox->SetWake(
      [this] { QMetaObject::invokeMethod(this, &MqttFace::Drain, Qt::QueuedConnection); });
  connect(&m_model, &panel::ReceiverModel::Changed, this, &MqttFace::ScheduleFlush);
  connect(&m_model, &panel::ReceiverModel::LinkChanged, this, &MqttFace::ScheduleFlush);
  m_connection = std::make_unique<BrokerConnection>(
      OptionsFor(settings, m_topics, std::move(password), retry), m_inbox);
  m_connection->Start();
}

MqttFace::~MqttFace() {
  Close(std::chrono::milliseconds(500));
}

bool MqttFace::Close(std::chrono::milliseconds patience) {
  if (m_closed) {
    return true;
  }
  m_closed = true;
  m_inbox->Close();
  disconnect(&m_model, nullptr, this, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  if (m_online) {
    m_connection->PublishAndWait(m_topics.Availability(), OFFLINE, true, patience / 2);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (!m_connection->Stop(std::max(left, std::chrono::milliseconds(1)))) {
    // Its thread still uses it: let go of it rather than destroy it under the thread.
    Abandoned().push_back(std::move(m_connection));
    return false;
  }
  return true;
}

void MqttFace::Drain() {
  bool more = false;
  const std::vector<Inbox::Entry> entries = m_inbox->Take(BATCH, more);
  for (const Inbox::Entry& entry : entries) {
    switch (entry.kind) {
      case Inbox::Entry::Kind::Connected:
        m_online = true;
        PublishEverything();
        emit BrokerStateChanged(true, QStringLiteral("connected to ") + m_broker);
        break;
      case Inbox::Entry::Kind::Disconnected:
        m_online = false;
        emit BrokerStateChanged(false, QStringLiteral("lost the connection to ") + m_broker);
        break;
      case Inbox::Entry::Kind::Message:
        Take(entry.topic, entry.payload, entry.retained);
        break;
    }
  }
  if (more) {
    // The rest after whatever else waits in the event loop: the window stays responsive.
    QMetaObject::invokeMethod(this, &MqttFace::Drain, Qt::QueuedConnection);
  }
}

void MqttFace::Take(const std::string& topic, const std::string& payload, bool retained) {
  const int receiver = m_topics.ReceiverOfSet(topic);
  if (receiver == 0) {
    return;
  }
  if (retained) {
    Complain(topic, "ignored the retained command " + QuotedPayload(payload) +
                        ": a stored command never switches the selector");
    return;
  }
  const std::optional<ReceiverWord> word = ParseReceiverWord(payload);
  if (!word) {
    Complain(topic, "ignored " + QuotedPayload(payload) + ": not manual, none or 1 to 6");
    return;
  }
  if (!m_model.DeviceFound()) {
    Complain(topic, "refused " + QuotedPayload(payload) + ": no selector was found at start-up");
    return;
  }
  // A state already set is no change: the model writes nothing and signals nothing.
  switch (word->kind) {
    case ReceiverWord::Kind::Manual:
      m_model.SetRxManual(receiver);
      break;
    case ReceiverWord::Kind::None:
      m_model.SetRxNoSelect(receiver);
      break;
    case ReceiverWord::Kind::Channel:
      m_model.SetRxChannel(receiver, word->channel);
      break;
  }
}

void MqttFace::PublishEverything() {
  // After a connect the broker may have forgotten everything (restarted without persistence).
  m_published.clear();
  m_connection->Publish(m_topics.Availability(), ONLINE, true);
  if (!m_discoveryPrefix.empty()) {
    for (const int receiver : {1, 2}) {
      const DiscoveryConfig config = MakeDiscoveryConfig(m_topics, m_discoveryPrefix, receiver);
      m_connection->Publish(
          config.topic,
          std::string_view(config.json.constData(), static_cast<std::size_t>(config.json.size())),
          true);
    }
  }
  Flush();
}

void MqttFace::ScheduleFlush() {
  if (m_flushPending) {
    return;
  }
  m_flushPending = true;
  QMetaObject::invokeMethod(this, &MqttFace::Flush, Qt::QueuedConnection);
}

void MqttFace::Flush() {
  m_flushPending = false;
  if (!m_online) {
    return;
  }
  const std::pair<std::string, std::string> states[] = {
      {m_topics.Link(), m_model.LinkUp() ? "up" : "down"},
      {m_topics.State(1), StateWord(m_model.Receivers(), 1)},
      {m_topics.State(2), StateWord(m_model.Receivers(), 2)},
  };
  for (const auto& [topic, payload] : states) {
    const auto sent = m_published.find(topic);
    if (sent != m_published.end() && sent->second == payload) {
      continue;
    }
    if (m_connection->Publish(topic, payload, true)) {
      m_published[topic] = payload;
    }
  }
}

}  // namespace mqtt
