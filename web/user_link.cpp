/*
 * Runs one user's broker connection and turns what arrives into JSON news for pages. The
 * connection's events come through the inbox, and the drain hands them in batches to TakeBatch,
 * which settles the login, passes messages to Take and matches acknowledgements with the receivers
 * noted in m_sent. Take and Heard keep the latest words and signs of life, from which Picture
 * rebuilds the state for a new page. Begin has to be called once the signals are connected, as it
 * may emit Unreachable before it returns.
 */
#include "web/user_link.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <array>
#include <optional>

#include "broker/let_go.h"
#include "broker/payload_words.h"
#include "broker/topics.h"

namespace web {

namespace {

using broker::Inbox;

// Topic endings and the key each is kept and reported under; a topic with another ending is
// ignored.
constexpr std::array SUFFIXES{std::pair{"/availability", "availability"},
                              std::pair{"/link", "link"},
                              std::pair{"/rx1/state", "rx1"},
                              std::pair{"/rx2/state", "rx2"},
                              std::pair{"/channels", "channels"},
                              std::pair{"/alive", "alive"}};
// The key of the news that a station is out of reach ("out"), or within it again ("").
constexpr const char* REACH = "reach";
// How often silences are looked for: a station is out of reach within a second of its bound.
constexpr std::chrono::seconds SILENCE_CHECK{1};

// Between a base topic and its key: no topic holds a NUL.
const std::string SEPARATOR(1, '\0');

QByteArray Json(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray TopicNews(const std::string& base, const std::string& key, const std::string& value) {
  return Json({{"kind", "topic"},
               {"base", QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size()))},
               {"key", QString::fromStdString(key)},
               {"value", QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))}});
}

// "allowed" or "denied": whether the broker lets the user command `receiver` of the station
// `base` (access rules may allow one receiver's set topic and not the other's).
QByteArray VerdictNews(const UserLink::Receiver& receiver, bool allowed) {
  const std::string& base = receiver.first;
  return Json({{"kind", allowed ? "allowed" : "denied"},
               {"base", QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size()))},
               {"rx", receiver.second}});
}

// MQTT 5's reason codes from 0x80 on say the message was not taken.
constexpr int FIRST_FAILURE = 0x80;

}  // namespace

// Splits by ending, so a base may itself hold slashes: "site/a/rx1/state" gives "site/a" and
// "rx1". The base must not be empty, and on false both outputs are left untouched.
bool StationTopic(const std::string& topic, std::string& base, std::string& key) {
  for (const auto& [suffix, name] : SUFFIXES) {
    const std::string_view end(suffix);
    if (topic.size() > end.size() && topic.ends_with(end)) {
      base = topic.substr(0, topic.size() - end.size());
      key = name;
      return true;
    }
  }
  return false;
}

UserLink::UserLink(const WebSettings& settings, const std::string& user, std::string password,
                   QObject* parent)
    : QObject(parent),
      m_inbox(std::make_shared<Inbox>()),
      m_drain(m_inbox, this, [this](const auto& entries) { TakeBatch(entries); }) {
  broker::BrokerAccount account;
  account.settings = settings.broker;
  account.settings.username = user;
  account.password = std::move(password);
  broker::ClientRole role;
  role.client = "the web program";
  // Every session its own id: a broker drops the older of two connections with one id.
  role.clientIdSuffix =
      "-" + QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
  role.subscriptions = {settings.stations};
  m_connection =
      std::make_unique<broker::BrokerConnection>(std::move(account), std::move(role), m_inbox);
  m_silences.setInterval(SILENCE_CHECK);
  connect(&m_silences, &QTimer::timeout, this, &UserLink::CheckSilences);
  m_loginBound.setSingleShot(true);
  m_loginBound.setInterval(LOGIN_BOUND);
  // m_answered lets just one of the three login signals out. When the bound passes first, a later
  // connection still sends news but no LoggedIn.
  connect(&m_loginBound, &QTimer::timeout, this, [this] {
    if (!m_answered) {
      m_answered = true;
      Q_EMIT Unreachable();
    }
  });
}

// The drain's callback uses this object, so the drain is closed before the connection is stopped.
UserLink::~UserLink() {
  m_drain.Close();
  broker::StopOrLetGo(m_connection, std::chrono::milliseconds(200));
}

void UserLink::Begin() {
  if (!m_connection->Ready()) {
    m_answered = true;
    Q_EMIT Unreachable();
    return;
  }
  m_drain.Open();
  m_connection->Start();
  m_loginBound.start();
}

// A station counts as known while its availability is kept, so a cleared availability also ends
// commanding. The message id is noted because the acknowledgement of an ordinary command updates
// the verdict too.
bool UserLink::Command(const std::string& base, int receiver, const std::string& word) {
  if ((receiver != 1 && receiver != 2) || !broker::ParseReceiverWord(word) ||
      !m_known.contains(base + SEPARATOR + "availability")) {
    return false;
  }
  const std::optional<int> id =
      m_connection->PublishNoted(broker::Topics(base).Set(receiver), word, false);
  if (!id) {
    return false;
  }
  // With the table full the command has still gone out; only its acknowledgement will find no
  // receiver.
  if (m_sent.size() < MOST_TOPICS) {
    m_sent[*id] = {base, receiver};
  }
  return true;
}

// Verdicts already known are sent again at once, for the page that asks now. The base is
// remembered in m_asked only while a verdict is lacking, and SendAsking then asks for both
// receivers.
void UserLink::AskMayCommand(const std::string& base) {
  bool answered = true;
  for (const int receiver : {1, 2}) {
    const Receiver asked{base, receiver};
    if (const auto verdict = m_verdicts.find(asked); verdict != m_verdicts.end()) {
      Q_EMIT News(VerdictNews(asked, verdict->second));
    } else {
      answered = false;
    }
  }
  if (answered || m_asked.size() >= MOST_TOPICS) {
    return;
  }
  m_asked.insert(base);
  SendAsking(base);
}

void UserLink::SendAsking(const std::string& base) {
  if (!m_up || !m_known.contains(base + SEPARATOR + "availability")) {
    return;  // asked again once the station is known and the broker connected
  }
  for (const int receiver : {1, 2}) {
    const std::optional<int> id =
        m_connection->PublishNoted(broker::Topics(base).Set(receiver), "", false);
    if (id && m_sent.size() < MOST_TOPICS) {
      m_sent[*id] = {base, receiver};
    }
  }
}

void UserLink::TakeVerdict(const Receiver& receiver, bool allowed) {
  const auto verdict = m_verdicts.find(receiver);
  // A new receiver is taken while there is room, a known one only when its verdict changed, so
  // repeated acknowledgements make no further news.
  if (verdict == m_verdicts.end() ? m_verdicts.size() < MOST_TOPICS : verdict->second != allowed) {
    m_verdicts[receiver] = allowed;
    Q_EMIT News(VerdictNews(receiver, allowed));
  }
  const std::string& base = receiver.first;
  const auto known = [this, &base](int other) { return m_verdicts.contains({base, other}); };
  if (known(1) && known(2)) {
    m_asked.erase(base);
  }
}

// Only a valid beat creates a record, so a station that never beats is never judged silent. Once
// there is one, a word under any key renews the time and ends a silence, which is told to pages as
// "reach" with an empty value.
void UserLink::Heard(const std::string& base, const std::string& key, const std::string& payload) {
  auto beat = m_beats.find(base);
  if (key == "alive") {
    if (const std::optional<std::chrono::seconds> keepalive = broker::ParseBeat(payload)) {
      if (beat == m_beats.end() && m_beats.size() < MOST_TOPICS) {
        beat = m_beats.emplace(base, Beat{}).first;
      }
      if (beat != m_beats.end()) {
        beat->second.keepalive = *keepalive;
      }
      if (!m_silences.isActive()) {
        m_silences.start();
      }
    }
  }
  if (beat == m_beats.end()) {
    return;
  }
  beat->second.heard = std::chrono::steady_clock::now();
  if (beat->second.silent) {
    beat->second.silent = false;
    m_known.erase(base + SEPARATOR + REACH);
    Q_EMIT News(TopicNews(base, REACH, ""));
  }
}

void UserLink::CheckSilences() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [base, beat] : m_beats) {
    // With a keepalive of 30 s, a station last heard 60 s ago is still within reach and one heard
    // 61 s ago is out. The silent flag keeps the news to one for each silence.
    if (!beat.silent && now - beat.heard > 2 * beat.keepalive) {
      beat.silent = true;
      // Kept among the topics, so that Picture tells a page opened later as well.
      m_known[base + SEPARATOR + REACH] = "out";
      Q_EMIT News(TopicNews(base, REACH, "out"));
    }
  }
}

// The broker's state comes first and "synced" last, behind everything known. Each key is cut at
// its first NUL, which gives back the base and key that Take joined.
std::vector<QByteArray> UserLink::Picture() const {
  std::vector<QByteArray> texts;
  texts.push_back(Json({{"kind", "broker"}, {"up", m_up}}));
  for (const auto& [where, value] : m_known) {
    const std::size_t between = where.find(SEPARATOR);
    texts.push_back(TopicNews(where.substr(0, between), where.substr(between + 1), value));
  }
  for (const auto& [receiver, allowed] : m_verdicts) {
    texts.push_back(VerdictNews(receiver, allowed));
  }
  if (m_synced) {
    texts.push_back(Json({{"kind", "synced"}}));
  }
  return texts;
}

void UserLink::TakeBatch(const std::vector<Inbox::Entry>& entries) {
  for (const Inbox::Entry& entry : entries) {
    switch (entry.kind) {
      case Inbox::Entry::Kind::Connected:
        m_up = true;
        // Ids noted on an earlier connection are forgotten, so that an acknowledgement on the new
        // one is not matched to an old receiver.
        m_sent.clear();
        if (!m_answered) {
          m_answered = true;
          m_loginBound.stop();
          Q_EMIT LoggedIn();
        }
        Q_EMIT News(Json({{"kind", "broker"}, {"up", true}}));
        break;
      case Inbox::Entry::Kind::Subscribed:
        m_synced = true;
        Q_EMIT News(Json({{"kind", "synced"}}));
        // Asked while the broker was away, or asked before and lost with the connection.
        for (const std::string& base : m_asked) {
          // SendAsking leaves m_asked unchanged, which this loop relies on; bases are removed in
          // TakeVerdict, when acknowledgements are taken.
          SendAsking(base);
        }
        break;
      case Inbox::Entry::Kind::Disconnected:
        m_up = false;
        // A refusal decides the login only while it is unanswered, and the rest of the batch is
        // then dropped. Later disconnections are plain news.
        if (!m_answered && entry.refused) {
          m_answered = true;
          m_loginBound.stop();
          Q_EMIT Refused();
          return;
        }
        Q_EMIT News(Json({{"kind", "broker"}, {"up", false}}));
        break;
      case Inbox::Entry::Kind::Message:
        Take(entry.topic, entry.payload);
        break;
      case Inbox::Entry::Kind::Acknowledged:
        // A reason of 0 gives true, 0x87 gives false. An id that was not noted is passed over.
        if (const auto sent = m_sent.find(entry.messageId); sent != m_sent.end()) {
          // Refused by the broker's access rules: this user only reads that receiver.
          TakeVerdict(sent->second, entry.reason < FIRST_FAILURE);
          m_sent.erase(sent);
        }
        break;
    }
  }
}

// An oversized payload is dropped before Heard, so it does not count as a sign of life. Beats stop
// after Heard and are never stored.
void UserLink::Take(const std::string& topic, const std::string& payload) {
  std::string base;
  std::string key;
  if (!StationTopic(topic, base, key) ||
      payload.size() > (key == "channels" ? LONGEST_NAMES : LONGEST_PAYLOAD)) {
    return;
  }
  Heard(base, key, payload);
  if (key == "alive") {
    return;
  }
  const std::string where = base + SEPARATOR + key;
  // An empty payload removes the topic but is still sent as news, so pages clear it too. At the
  // limit, kept topics go on being updated while new ones are dropped without news.
  if (payload.empty()) {
    m_known.erase(where);
  } else if (m_known.size() < MOST_TOPICS || m_known.contains(where)) {
    m_known[where] = payload;
  } else {
    return;
  }
  Q_EMIT News(TopicNews(base, key, payload));
  // Completes an asking made before the station was known; SendAsking does nothing if this message
  // has just cleared the availability.
  if (key == "availability" && m_asked.contains(base)) {
    SendAsking(base);
  }
}

}  // namespace web
