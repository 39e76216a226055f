#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "broker/broker_connection.h"
#include "broker/inbox.h"
#include "web/web_settings.h"

namespace web {

// One logged-in user's connection to the broker, made with that user's name and password, so
// that the broker checks the password (the login is its answer) and its access rules decide what
// the user reads and commands. It reads every station under the stations filter and keeps what
// each said last, so that a page opened later is drawn at once; each change goes to the user's
// pages as one JSON text. The password lives only in the connection it was given to.
class UserLink : public QObject {
  Q_OBJECT

 public:
  // How long a login waits for the broker's answer before the broker is taken to be out of reach.
  static constexpr std::chrono::milliseconds LOGIN_BOUND{5000};
  // Stations' topics kept at most, and the longest payload kept (a word is a few bytes); the
  // channels' names, a JSON array of six names of at most 32 characters, are longer.
  static constexpr std::size_t MOST_TOPICS = 20000;
  static constexpr std::size_t LONGEST_PAYLOAD = 256;
  static constexpr std::size_t LONGEST_NAMES = 1024;

  // A station's receiver: its base topic and 1 or 2.
  using Receiver = std::pair<std::string, int>;

  UserLink(const WebSettings& settings, const std::string& user, std::string password,
           QObject* parent = nullptr);
  ~UserLink() override;
  UserLink(const UserLink&) = delete;
  UserLink& operator=(const UserLink&) = delete;

  // Connects; LoggedIn, Refused or Unreachable follows once.
  void Begin();
  // Publishes `word` as a command to `base`'s receiver: false when `base` is no station this
  // user reads, the receiver or the word is none, or the broker is not connected.
  bool Command(const std::string& base, int receiver, const std::string& word);
  // Finds out whether the broker lets this user command each receiver of `base`, before any
  // click: an empty message to each receiver's set topic, which commands nothing, and whose
  // acknowledgement carries the broker's verdict. "allowed" or "denied" news for each receiver
  // follows, once the station is known and the broker connected.
  void AskMayCommand(const std::string& base);
  // What is known now, as the texts a new page takes first.
  std::vector<QByteArray> Picture() const;

 Q_SIGNALS:
  void LoggedIn();
  void Refused();
  void Unreachable();
  // A change for the user's pages.
  void News(const QByteArray& json);

 private:
  void TakeBatch(const std::vector<broker::Inbox::Entry>& entries);
  void SendAsking(const std::string& base);
  // A word from `base` came: within reach again, and a beat's keepalive taken.
  void Heard(const std::string& base, const std::string& key, const std::string& payload);
  // Stations silent for two of their keepalives are out of reach.
  void CheckSilences();
  void TakeVerdict(const Receiver& receiver, bool allowed);
  void Take(const std::string& topic, const std::string& payload);

  std::shared_ptr<broker::Inbox> m_inbox;
  broker::InboxDrain m_drain;
  std::unique_ptr<broker::BrokerConnection> m_connection;
  QTimer m_loginBound;
  bool m_answered = false;
  bool m_up = false;
  bool m_synced = false;
  // base, NUL, key -> payload, key one of availability, link, rx1, rx2, channels.
  std::map<std::string, std::string> m_known;
  // Commands and askings on their way, by message id: the receiver they went to.
  std::map<int, Receiver> m_sent;
  // Whether the broker took this user's commands to each receiver (true) or refused them (MQTT
  // 5's verdicts; a broker of MQTT 3.1.1 takes every one).
  std::map<Receiver, bool> m_verdicts;
  // Stations a page asked about that lack a receiver's verdict.
  std::set<std::string> m_asked;
  // Stations that beat (B/alive): their keepalive, when a word last came from them, and whether
  // they are out of reach. The beats themselves go to no page.
  struct Beat {
    std::chrono::seconds keepalive;
    std::chrono::steady_clock::time_point heard;
    bool silent = false;
  };
  std::map<std::string, Beat> m_beats;
  QTimer m_silences;
};

// The station topic `topic` is: its base and which of its topics ("availability", "link", "rx1",
// "rx2", "channels"); false for any other topic.
bool StationTopic(const std::string& topic, std::string& base, std::string& key);

}  // namespace web
