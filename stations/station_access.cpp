#include "stations/station_access.h"

#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "broker/let_go.h"
#include "stations/station_names.h"

namespace stations {

namespace {

using broker::Inbox;
using broker::ReceiverWord;
using state::Reach;

// Commands remembered per receiver while unanswered; a burst beyond it only shows the
// station's state a little sooner.
constexpr std::size_t MOST_UNANSWERED = 64;

std::optional<bool> Word(const std::string& payload, const char* yes, const char* no) {
  if (payload == yes) {
    return true;
  }
  if (payload == no) {
    return false;
  }
  return std::nullopt;
}

}  // namespace

StationAccess::StationAccess(broker::BrokerAccount account, std::string base, const Tuning& tuning,
                             QObject* parent)
    : SelectorAccess(parent),
      m_topics(std::move(base)),
      m_inbox(std::make_shared<Inbox>()),
      m_drain(m_inbox, this, [this](const auto& entries) { TakeBatch(entries); }),
      m_firstConnect(this),
      m_firstWords(this),
      m_answer(this),
      m_silence(this) {
  m_firstConnect.setSingleShot(true);
  m_firstConnect.setInterval(tuning.firstConnect);
  connect(&m_firstConnect, &QTimer::timeout, this, [this] {
    if (!m_brokerUp && m_brokerTrouble == Reach::Connecting) {
      m_brokerTrouble = Reach::BrokerUnreachable;
      UpdateReach();
    }
  });
  m_firstWords.setSingleShot(true);
  m_firstWords.setInterval(tuning.firstWords);
  connect(&m_firstWords, &QTimer::timeout, this, [this] {
    m_waitedForWords = true;
    UpdateReach();
  });
  m_answer.setSingleShot(true);
  m_answer.setInterval(tuning.answer);
  connect(&m_answer, &QTimer::timeout, this, &StationAccess::AnswersOverdue);
  m_silence.setSingleShot(true);
  connect(&m_silence, &QTimer::timeout, this, [this] {
    m_silent = true;
    UpdateReach();
  });
  broker::ClientRole role;
  role.client = "the station window";
  // Its own client id beside the panel's face on this desktop and every other window on the
  // same station, wherever it runs.
  role.clientIdSuffix =
      "-station-" + QString::number(QRandomGenerator::system()->generate(), 16).toStdString();
  role.subscriptions = {m_topics.Availability(), m_topics.Link(),     m_topics.State(1),
                        m_topics.State(2),       m_topics.Channels(), m_topics.Alive()};
  role.retry = tuning.retry;
  m_connection =
      std::make_unique<broker::BrokerConnection>(std::move(account), std::move(role), m_inbox);
}

StationAccess::~StationAccess() {
  Stop(std::chrono::milliseconds(500));
}

state::SelectorAccess::Start StationAccess::Begin() {
  if (m_connection->Ready()) {
    m_drain.Open();
    m_connection->Start();
    m_firstConnect.start();
  }
  return {Now(), 0x00};
}

void StationAccess::Send(int receiver, bool remote, int channel) {
  const ReceiverWord word = !remote        ? ReceiverWord{ReceiverWord::Kind::Manual, 0}
                            : channel == 0 ? ReceiverWord{ReceiverWord::Kind::None, 0}
                                           : ReceiverWord{ReceiverWord::Kind::Channel, channel};
  // Not connected: the model takes no change then, as the station cannot be reached.
  if (m_stopped || !m_connection->Publish(m_topics.Set(receiver), broker::WordText(word), false)) {
    return;
  }
  std::deque<ReceiverWord>& unanswered = m_unanswered.at(receiver == 2 ? 1 : 0);
  unanswered.push_back(word);
  if (unanswered.size() > MOST_UNANSWERED) {
    unanswered.pop_front();
  }
  m_answer.start();
}

bool StationAccess::Stop(std::chrono::milliseconds patience) {
  if (m_stopped) {
    return true;
  }
  m_stopped = true;
  m_drain.Close();
  return broker::StopOrLetGo(m_connection, patience);
}

void StationAccess::TakeBatch(const std::vector<Inbox::Entry>& entries) {
  // A burst of words on one topic shows its latest only: each entry after which the same topic
  // says something again within the batch is passed over.
  std::vector<bool> superseded(entries.size(), false);
  std::unordered_set<std::string_view> later;
  for (std::size_t i = entries.size(); i-- > 0;) {
    const Inbox::Entry& entry = entries[i];
    if (entry.kind != Inbox::Entry::Kind::Message) {
      later.clear();  // a connect or a loss in between: what came before it is no burst
    } else if (!later.insert(entry.topic).second) {
      superseded[i] = true;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Inbox::Entry& entry = entries[i];
    if (superseded[i]) {
      continue;
    }
    switch (entry.kind) {
      case Inbox::Entry::Kind::Connected:
        // The station's retained words come again with the subscriptions.
        m_brokerUp = true;
        Forget();
        m_waitedForWords = false;
        break;
      case Inbox::Entry::Kind::Subscribed:
        m_firstWords.start();
        break;
      case Inbox::Entry::Kind::Disconnected:
        m_brokerUp = false;
        m_brokerTrouble = entry.refused ? Reach::BrokerRefused : Reach::BrokerUnreachable;
        Forget();
        m_firstWords.stop();
        break;
      case Inbox::Entry::Kind::Message:
        Take(entry.topic, entry.payload);
        break;
      case Inbox::Entry::Kind::Acknowledged:
        break;
    }
  }
  // Once per batch: the words a connect brings arrive together, and the controls do not flicker
  // through them.
  UpdateReach();
}

void StationAccess::Take(const std::string& topic, const std::string& payload) {
  // Each word from the station says it is within reach, whichever way it came; its beat also
  // says how long it may stay silent.
  if (topic == m_topics.Alive()) {
    if (const std::optional<std::chrono::seconds> keepalive = broker::ParseBeat(payload)) {
      m_silence.setInterval(2 * *keepalive);
    }
  }
  m_silent = false;
  if (m_silence.interval() > 0) {
    m_silence.start();
  }
  if (topic == m_topics.Alive()) {
    return;
  }
  // An empty payload clears a retained word: as if never said.
  bool readable = payload.empty();
  if (topic == m_topics.Availability()) {
    m_online = Word(payload, "online", "offline");
    readable = readable || m_online;
  } else if (topic == m_topics.Link()) {
    m_linkUp = Word(payload, "up", "down");
    readable = readable || m_linkUp;
  } else if (topic == m_topics.Channels()) {
    // Names that cannot be read are shown as none, rather than ones the station no longer has;
    // they say nothing of whether the station can be driven.
    readable = true;
    emit NamesReported(StationNames(payload).value_or(state::ChannelNames{}));
  } else {
    for (const int receiver : {1, 2}) {
      if (topic == m_topics.State(receiver)) {
        // A state that is no word of the station's is not shown: the last one stays.
        if (const std::optional<ReceiverWord> word = broker::ParseReceiverWord(payload)) {
          readable = true;
          TakeState(receiver, *word);
        }
      }
    }
  }
  if (readable) {
    m_unreadable.erase(topic);
  } else {
    m_unreadable.insert(topic);
  }
}

void StationAccess::TakeState(int receiver, const ReceiverWord& word) {
  const std::size_t index = receiver == 2 ? 1 : 0;
  m_state.at(index) = word;
  std::deque<ReceiverWord>& unanswered = m_unanswered.at(index);
  const auto answered = std::find(unanswered.begin(), unanswered.end(), word);
  if (answered != unanswered.end() && std::next(answered) != unanswered.end()) {
    // The answer to an earlier command of this panel's, with a later one on its way: showing it
    // would flick the lamps back for a moment.
    unanswered.erase(unanswered.begin(), std::next(answered));
    return;
  }
  // The answer to the latest command, or the station's own word (another operator's command,
  // the station's start): what the station says stays.
  unanswered.clear();
  Report(receiver, word);
}

void StationAccess::AnswersOverdue() {
  for (const int receiver : {1, 2}) {
    const std::size_t index = receiver == 2 ? 1 : 0;
    if (m_unanswered.at(index).empty()) {
      continue;
    }
    m_unanswered.at(index).clear();
    if (const std::optional<ReceiverWord>& state = m_state.at(index)) {
      Report(receiver, *state);
    }
  }
}

void StationAccess::Report(int receiver, const ReceiverWord& word) {
  emit Reported(receiver, word.kind != ReceiverWord::Kind::Manual,
                word.kind == ReceiverWord::Kind::Channel ? word.channel : 0);
}

void StationAccess::Forget() {
  m_online.reset();
  m_linkUp.reset();
  m_unreadable.clear();
  m_state = {};
  m_unanswered = {};
  m_answer.stop();
  m_silent = false;
  m_silence.stop();
  m_silence.setInterval(0);
}

Reach StationAccess::Now() const {
  if (!m_connection || !m_connection->Ready()) {
    return Reach::NoClient;  // its set-up failed, in one line said already
  }
  if (!m_brokerUp) {
    return m_brokerTrouble;
  }
  const Reach unheard = !m_waitedForWords      ? Reach::Connecting
                        : m_unreadable.empty() ? Reach::NothingPublished
                                               : Reach::StationUnreadable;
  if (!m_online) {
    return unheard;
  }
  if (!*m_online) {
    return Reach::StationOffline;
  }
  if (m_silent) {
    return Reach::StationOutOfReach;
  }
  if (m_linkUp == false) {
    return Reach::StationLinkDown;
  }
  if (!m_linkUp || !m_state[0] || !m_state[1]) {
    return unheard;
  }
  return Reach::Ready;
}

void StationAccess::UpdateReach() {
  // Told after every batch; the model ignores a reach it has already.
  emit ReachChanged(Now());
}

}  // namespace stations
