#pragma once

#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "broker/broker_connection.h"
#include "broker/broker_setup.h"
#include "broker/inbox.h"
#include "broker/payload_words.h"
#include "broker/topics.h"
#include "state/selector_access.h"

namespace stations {

// A selector on another machine, reached through the broker its station publishes on: the
// panel's changes go out as the station's commands (QoS 1, never retained) and the station's
// retained states, availability and link come back as what the selector carries and whether it
// takes changes, and its channel names as the names the window shows. It publishes nothing of its
// own: the station's topics are the only ones. Lives on the model's thread, which never waits on
// the network: what the broker sends is taken through the same batch drain as the face's commands
// (broker::InboxDrain).
class StationAccess : public state::SelectorAccess {
  Q_OBJECT

 public:
  struct Tuning {
    broker::RetryPolicy retry;
    // How long after the broker acknowledged the subscriptions the station's first words are
    // awaited before it is taken to hold nothing under the base topic; they come at once when
    // it holds them.
    std::chrono::milliseconds firstWords{1000};
    // How long a first connect may take before the broker is said to be out of reach: a host
    // that never answers leaves the connect hanging far longer (the system's TCP timeout).
    std::chrono::milliseconds firstConnect{3000};
    // How long a command sent may stay unanswered before the station's latest state is shown
    // again: a command the station took without a change publishes nothing.
    std::chrono::milliseconds answer{1500};
  };

  // `account` names the broker (its settings' topic is not used); `base` is the station's base
  // topic.
  StationAccess(broker::BrokerAccount account, std::string base, const Tuning& tuning,
                QObject* parent = nullptr);
  StationAccess(broker::BrokerAccount account, std::string base)
      : StationAccess(std::move(account), std::move(base), Tuning{}) {}
  ~StationAccess() override;
  StationAccess(const StationAccess&) = delete;
  StationAccess& operator=(const StationAccess&) = delete;

  // Starts connecting; nothing is known of the station yet.
  Start Begin() override;
  // Publishes the receiver's new state as a command on its set topic.
  void Send(int receiver, bool remote, int channel) override;
  bool Stop(std::chrono::milliseconds patience) override;

 private:
  void TakeBatch(const std::vector<broker::Inbox::Entry>& entries);
  void Take(const std::string& topic, const std::string& payload);
  void TakeState(int receiver, const broker::ReceiverWord& word);
  // The station's latest state of each receiver whose commands went unanswered.
  void AnswersOverdue();
  void Report(int receiver, const broker::ReceiverWord& word);
  void Forget();
  state::Reach Now() const;
  void UpdateReach();

  broker::Topics m_topics;
  std::shared_ptr<broker::Inbox> m_inbox;
  broker::InboxDrain m_drain;
  std::unique_ptr<broker::BrokerConnection> m_connection;
  QTimer m_firstConnect;
  QTimer m_firstWords;
  QTimer m_answer;
  // Runs out after two of the station's keepalives without a word from it, once its beat
  // (B/alive) said how long one is.
  QTimer m_silence;
  bool m_silent = false;
  bool m_stopped = false;
  bool m_brokerUp = false;
  bool m_waitedForWords = false;
  state::Reach m_brokerTrouble = state::Reach::Connecting;
  // What the station last said on this connection; nothing before it said it.
  std::optional<bool> m_online;
  // The station's topics whose latest payload was no word of a station's: something publishes
  // there, so "nothing published" would mislead.
  std::set<std::string> m_unreadable;
  std::optional<bool> m_linkUp;
  std::array<std::optional<broker::ReceiverWord>, 2> m_state;
  // Each receiver's commands sent and not yet answered by a state, oldest first.
  std::array<std::deque<broker::ReceiverWord>, 2> m_unanswered;
};

}  // namespace stations
