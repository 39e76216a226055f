#include "mqtt/mqtt_face.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "broker/let_go.h"
#include "diagnostics/log.h"
#include "diagnostics/quoted.h"
#include "mqtt/channel_options.h"
#include "state/receiver_model.h"

namespace mqtt {

namespace {

using broker::Inbox;

// How soon a state the connection did not take is published again.
constexpr std::chrono::milliseconds FLUSH_RETRY{100};

constexpr const char* ONLINE = "online";
constexpr const char* OFFLINE = "offline";

std::string_view Bytes(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

MqttFace::MqttFace(state::ReceiverModel& model, broker::BrokerAccount account,
                   const FaceTuning& tuning)
    : m_model(model),
      m_topics(account.settings.topic),
      m_discoveryPrefix(account.settings.discoveryPrefix),
      m_memory(tuning.stateFolder.empty() ? StateFolder() : tuning.stateFolder),
      m_inbox(std::make_shared<Inbox>()),
      m_drain(m_inbox, this, [this](const auto& entries) { TakeBatch(entries); }),
      m_flush(this, [this] { Flush(); }) {
  m_clientId = account.settings.clientId;
  m_summary.setSingleShot(true);
  m_summary.setInterval(tuning.badInputSummary);
  connect(&m_summary, &QTimer::timeout, this, &MqttFace::SumUpBadInput);
  m_beatPayload = std::to_string(account.settings.keepalive);
  m_beat.setInterval(std::chrono::seconds(account.settings.keepalive));
  connect(&m_beat, &QTimer::timeout, this, &MqttFace::Beat);
  m_configs = MakeConfigs();
  broker::ClientRole role;
  role.client = tuning.client;
  role.willTopic = m_topics.Availability();
  role.willPayload = OFFLINE;
  role.subscriptions = {m_topics.Set(1), m_topics.Set(2), m_topics.FollowingSet(1),
                        m_topics.FollowingSet(2)};
  role.retry = tuning.retry;
  m_connection =
      std::make_unique<broker::BrokerConnection>(std::move(account), std::move(role), m_inbox);
  if (!m_connection->Ready()) {
    return;
  }
  const std::vector<std::string> remembered = m_memory.Recall();
  m_remembered = {remembered.begin(), remembered.end()};
  m_drain.Open();
  connect(&m_model, &state::ReceiverModel::Changed, this, [this] { m_flush.Ask(); });
  connect(&m_model, &state::ReceiverModel::LinkChanged, this, [this] { m_flush.Ask(); });
  connect(&m_model, &state::ReceiverModel::NamesChanged, this, &MqttFace::Rename);
  connect(&m_model, &state::ReceiverModel::FollowingChanged, this, [this] { m_flush.Ask(); });
  m_connection->Start();
}

MqttFace::~MqttFace() {
  Close(std::chrono::milliseconds(500));
}

bool MqttFace::Close(std::chrono::milliseconds patience, Leaving leaving) {
  if (m_closed) {
    return true;
  }
  m_closed = true;
  m_drain.Close();
  // What the period so far ignored is said now, not lost with the face (at a reload, at the end).
  if (m_summary.isActive()) {
    SumUpBadInput();
    m_summary.stop();
  }
  disconnect(&m_model, nullptr, this, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  if (m_online && leaving == Leaving::Offline) {
    m_connection->PublishAndWait(m_topics.Availability(), OFFLINE, true, patience / 2);
  }
  if (m_online && leaving == Leaving::HandingOver) {
    // Once the broker has acknowledged it, every command it sent this face is in the inbox.
    m_connection->UnsubscribeAndWait(patience / 2);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const bool stopped = broker::StopOrLetGo(m_connection, left);
  if (leaving == Leaving::HandingOver) {
    // What the inbox holds is all the face received that the next one may not have.
    for (bool more = true; more;) {
      for (const Inbox::Entry& entry : m_inbox->Take(Inbox::MOST_MESSAGES, more)) {
        if (entry.kind == Inbox::Entry::Kind::Message) {
          Take(entry.topic, entry.payload, entry.retained);
        }
      }
    }
  }
  return stopped;
}

void MqttFace::Release() {
  m_holding = false;
  std::vector<Inbox::Entry> held;
  held.swap(m_held);
  for (const Inbox::Entry& entry : held) {
    Take(entry.topic, entry.payload, entry.retained);
  }
}

void MqttFace::TakeBatch(const std::vector<Inbox::Entry>& entries) {
  for (const Inbox::Entry& entry : entries) {
    switch (entry.kind) {
      case Inbox::Entry::Kind::Connected:
        m_online = true;
        PublishEverything();
        m_beat.start();
        emit BrokerStateChanged(true, QString::fromStdString(entry.news));
        break;
      case Inbox::Entry::Kind::Disconnected:
        m_online = false;
        m_beat.stop();
        emit BrokerStateChanged(false, QString::fromStdString(entry.news));
        break;
      case Inbox::Entry::Kind::Acknowledged:
        Acknowledged(entry.messageId);
        break;
      case Inbox::Entry::Kind::Subscribed:
        emit Subscribed();
        break;
      case Inbox::Entry::Kind::Message:
        if (m_holding) {
          if (m_held.size() == Inbox::MOST_MESSAGES) {
            m_held.erase(m_held.begin());  // a later command supersedes it
          }
          m_held.push_back(entry);
        } else {
          Take(entry.topic, entry.payload, entry.retained);
        }
        break;
    }
  }
  if (m_inbox->Dropped() > m_droppedSaid && !m_summary.isActive()) {
    m_summary.start();  // to count them
  }
}

void MqttFace::Take(const std::string& topic, const std::string& payload, bool retained) {
  if (const int following = m_topics.ReceiverOfFollowingSet(topic); following != 0) {
    TakeFollowing(topic, following, payload, retained);
    return;
  }
  const int receiver = m_topics.ReceiverOfSet(topic);
  if (receiver == 0) {
    return;
  }
  // An empty message commands nothing: it clears a stored command, or is sent by a client (the
  // web program) to learn from the broker's acknowledgement whether it may command at all.
  if (payload.empty()) {
    return;
  }
  if (retained) {
    Complain(topic, "ignored the retained command " + diagnostics::Quoted(payload) +
                        ": a stored command never switches the selector");
    return;
  }
  std::optional<broker::ReceiverWord> word = broker::ParseReceiverWord(payload);
  if (!word) {
    // A dashboard's option: a channel with its name.
    word = ParseOption(payload, m_model.Names());
  }
  if (!word) {
    Complain(topic, "ignored " + diagnostics::Quoted(payload) +
                        (m_model.Names().Empty()
                             ? ": not manual, none or 1 to 6"
                             : ": not manual, none, 1 to 6 or a channel with its name"));
    return;
  }
  if (!m_model.Usable()) {
    Complain(topic,
             "refused " + diagnostics::Quoted(payload) + ": " + state::Describe(m_model.Reach()));
    return;
  }
  // A state already set is no change: the model writes nothing and signals nothing.
  switch (word->kind) {
    case broker::ReceiverWord::Kind::Manual:
      m_model.SetRxManual(receiver);
      break;
    case broker::ReceiverWord::Kind::None:
      m_model.SetRxNoSelect(receiver);
      break;
    case broker::ReceiverWord::Kind::Channel:
      m_model.SetRxChannel(receiver, word->channel);
      break;
  }
}

void MqttFace::TakeFollowing(const std::string& topic, int receiver, const std::string& payload,
                             bool retained) {
  if (retained) {
    Complain(topic, "ignored the retained command " + diagnostics::Quoted(payload) +
                        ": a stored command never switches the selector");
    return;
  }
  if (payload != "on") {
    Complain(topic, "ignored " + diagnostics::Quoted(payload) + ": only on turns following on");
    return;
  }
  if (!m_model.Follow(receiver)) {
    Complain(topic, "refused on: RX" + std::to_string(receiver) + " follows no radio");
  }
}

void MqttFace::Complain(const std::string& topic, const std::string& what) {
  if (m_badInput.Admit()) {
    diagnostics::Log(diagnostics::Priority::Warning, "MQTT: " + topic + ": " + what);
  }
  if (!m_summary.isActive()) {
    m_summary.start();
  }
}

void MqttFace::SumUpBadInput() {
  const long long more = m_badInput.EndPeriod();
  if (more > 0) {
    diagnostics::Log(diagnostics::Priority::Warning,
                     "MQTT: ignored " + broker::GroupedNumber(more) + " more bad commands");
  }
  // Messages the inbox let go of (a flood faster than the face takes it) were never looked at.
  const std::size_t dropped = m_inbox->Dropped() - m_droppedSaid;
  if (dropped > 0) {
    m_droppedSaid += dropped;
    diagnostics::Log(diagnostics::Priority::Warning,
                     "MQTT: dropped " + broker::GroupedNumber(static_cast<long long>(dropped)) +
                         " commands that came faster than they were taken (the newest are kept)");
  }
  if (more > 0 || dropped > 0) {
    m_summary.start();
  }
}

void MqttFace::PublishEverything() {
  // After a connect the broker may have forgotten everything (restarted without persistence).
  m_published.clear();
  m_connection->Publish(m_topics.Availability(), ONLINE, true);
  Beat();
  PublishDiscovery();
  Flush();
}

void MqttFace::Beat() {
  // Retained, so that a client that subscribes while the station is out of its reach (behind a
  // bridge that dropped) learns the keepalive, and takes the station to be out of reach when no
  // fresh beat follows within two.
  m_connection->Publish(m_topics.Alive(), m_beatPayload, true);
}

void MqttFace::PublishDiscovery() {
  std::set<std::string> current;
  for (const DiscoveryConfig& config : m_configs) {
    current.insert(config.topic);
  }
  std::vector<std::string> stale;
  std::set_difference(m_remembered.begin(), m_remembered.end(), current.begin(), current.end(),
                      std::back_inserter(stale));
  // Remembered before they are published: a face that ends at any point leaves no config that
  // a later one could not find.
  std::set<std::string> both = m_remembered;
  both.insert(current.begin(), current.end());
  if (both != m_remembered) {
    m_remembered = std::move(both);
    m_memory.Remember({m_remembered.begin(), m_remembered.end()});
  }
  // Configs published under another node id or prefix than now: an empty retained message
  // removes each from the broker and the dashboard.
  m_clearing.clear();
  for (const std::string& topic : stale) {
    if (const std::optional<int> id = m_connection->PublishNoted(topic, {}, true)) {
      m_clearing.emplace(*id, topic);
    }
  }
  for (const DiscoveryConfig& config : m_configs) {
    m_connection->Publish(config.topic, Bytes(config.json), true);
  }
}

std::vector<DiscoveryConfig> MqttFace::MakeConfigs() const {
  std::vector<DiscoveryConfig> configs;
  if (!m_discoveryPrefix.empty()) {
    for (const int receiver : {1, 2}) {
      configs.push_back(
          MakeDiscoveryConfig(m_topics, m_discoveryPrefix, receiver, m_model.Names()));
    }
  }
  return configs;
}

void MqttFace::Rename() {
  // The topics stay: each config is replaced where it is.
  m_configs = MakeConfigs();
  if (m_online) {
    for (const DiscoveryConfig& config : m_configs) {
      m_connection->Publish(config.topic, Bytes(config.json), true);
    }
  }
  m_flush.Ask();
}

void MqttFace::Acknowledged(int messageId) {
  if (m_clearing.erase(messageId) == 0 || !m_clearing.empty()) {
    return;
  }
  m_remembered.clear();
  for (const DiscoveryConfig& config : m_configs) {
    m_remembered.insert(config.topic);
  }
  m_memory.Remember({m_remembered.begin(), m_remembered.end()});
}

void MqttFace::Flush() {
  if (!m_online) {
    return;
  }
  bool retry = false;
  // Until a selector's lines were read the receivers' states are unknown: an empty retained
  // message clears whatever an earlier run left, and claims none, not even "manual".
  const bool known = m_model.Usable();
  const state::ChannelNames& names = m_model.Names();
  const std::pair<std::string, std::string> states[] = {
      {m_topics.Link(), m_model.LinkUp() ? "up" : "down"},
      {m_topics.State(1), known ? broker::StateWord(m_model.Receivers(), 1) : std::string()},
      {m_topics.State(2), known ? broker::StateWord(m_model.Receivers(), 2) : std::string()},
      // Cleared while no channel has a name, so no name of an earlier config stays; without
      // names that is one message per connect, and a change publishes what it always did.
      {m_topics.Channels(), NamesPayload(names)},
      {m_topics.Option(1),
       known && !names.Empty() ? OptionOf(m_model.Receivers(), 1, names) : std::string()},
      {m_topics.Option(2),
       known && !names.Empty() ? OptionOf(m_model.Receivers(), 2, names) : std::string()},
      {m_topics.Following(1), state::FollowingWord(m_model.FollowingOf(1))},
      {m_topics.Following(2), state::FollowingWord(m_model.FollowingOf(2))},
  };
  for (const auto& [topic, payload] : states) {
    const auto sent = m_published.find(topic);
    if (sent != m_published.end() && sent->second == payload) {
      continue;
    }
    if (m_connection->Publish(topic, payload, true)) {
      m_published[topic] = payload;
    } else {
      // Whether the broker got it is unknown: what it last got is forgotten, so that this state
      // goes out again soon, and never stays behind a later one the broker did get.
      m_published.erase(topic);
      retry = true;
    }
  }
  if (retry) {
    m_flush.AskAfter(FLUSH_RETRY);
  }
}

}  // namespace mqtt
