#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker/broker_connection.h"
#include "broker/inbox.h"
#include "broker/payload_words.h"
#include "broker/topics.h"
#include "mqtt/discovery.h"
#include "state/next_turn.h"

namespace state {
class ReceiverModel;
}

namespace mqtt {

// What a program or a test may tune beyond the settings.
struct FaceTuning {
  broker::RetryPolicy retry;
  // How often the count of bad commands not quoted is said.
  std::chrono::milliseconds badInputSummary{60000};
  // Where the discovery configs published are remembered; empty: StateFolder().
  std::string stateFolder;
  // The program the broker serves through the face, as a refusal names it.
  std::string client = "the panel";
};

// The receivers on an MQTT broker, beside the window and the session bus: their states, their
// following and the selector's link published retained, commands on each receiver's set topic
// taken as the same model calls a click makes ("on" on its following set topic as Follow), and
// a dashboard's discovery configs. Lives on the model's thread,
// which never waits on the network: commands arrive through an inbox drained a batch per turn
// of the event loop (broker::InboxDrain), and what changed is published once per turn, ending on
// the latest state.
class MqttFace : public QObject {
  Q_OBJECT

 public:
  MqttFace(state::ReceiverModel& model, broker::BrokerAccount account,
           const FaceTuning& tuning = {});
  ~MqttFace() override;
  MqttFace(const MqttFace&) = delete;
  MqttFace& operator=(const MqttFace&) = delete;

  // Whether the connection was set up as asked (TLS included); when not, one line said why and
  // the face does nothing.
  bool Started() const { return m_connection && m_connection->Ready(); }

  // How a face leaves the broker: saying "offline" (at the end), or handing the station over
  // to a face that follows at once on the same topics (a reload), which says nothing: a clean
  // disconnect also keeps the broker from publishing the will.
  // Quietly: as HandingOver, but what the face received is left: it reached the face it hands
  // over from as well.
  enum class Leaving { Offline, HandingOver, Quietly };

  // Publishes "offline" when connected and asked to, then disconnects, within about `patience`.
  // False when the connection's thread outlasted it (blocked on the network): it is then let go
  // of, and the process should end without waiting for it.
  // A face handing over also takes the commands it received before its connection ended, so
  // that none the broker accepted for it is lost.
  bool Close(std::chrono::milliseconds patience, Leaving leaving = Leaving::Offline);
  // Until Release, commands received are kept in order, not taken: a reload's new face holds
  // them while the face it takes over from takes what reached it first.
  void Hold() { m_holding = true; }
  void Release();
  const std::string& ClientId() const { return m_clientId; }

 signals:
  // The broker acknowledged the face's subscriptions: each command published from now on
  // reaches it.
  void Subscribed();
  // The broker connection came up or went down; `why` is the line a status shows: "connected to
  // the broker at host:port", "cannot reach the broker at ...", "the broker at ... refused ...".
  void BrokerStateChanged(bool connected, QString why);

 private:
  void TakeBatch(const std::vector<broker::Inbox::Entry>& entries);
  void Take(const std::string& topic, const std::string& payload, bool retained);
  // A command on B/rxN/following/set: "on" turns following on again.
  void TakeFollowing(const std::string& topic, int receiver, const std::string& payload,
                     bool retained);
  void Complain(const std::string& topic, const std::string& what);
  void SumUpBadInput();
  void PublishEverything();
  void Beat();
  void PublishDiscovery();
  // The names changed: the select's options with them, republished while online.
  void Rename();
  std::vector<DiscoveryConfig> MakeConfigs() const;
  void Acknowledged(int messageId);
  // Publishes each state that differs from what the broker has last been sent.
  void Flush();

  state::ReceiverModel& m_model;
  broker::Topics m_topics;
  std::string m_discoveryPrefix;
  DiscoveryMemory m_memory;
  std::vector<DiscoveryConfig> m_configs;  // none without a discovery prefix
  std::set<std::string> m_remembered;      // discovery topics left retained, as the file says
  std::map<int, std::string> m_clearing;   // message id -> an old config being cleared
  std::shared_ptr<broker::Inbox> m_inbox;
  broker::InboxDrain m_drain;
  std::unique_ptr<broker::BrokerConnection> m_connection;
  state::NextTurn m_flush;
  broker::BadInputLines m_badInput;
  QTimer m_summary;
  // The beat on B/alive, every keepalive while connected.
  QTimer m_beat;
  std::string m_beatPayload;
  std::size_t m_droppedSaid = 0;
  bool m_online = false;
  std::string m_clientId;
  bool m_holding = false;
  std::vector<broker::Inbox::Entry> m_held;  // while holding; at most as many as the inbox keeps
  bool m_closed = false;
  std::map<std::string, std::string> m_published;  // topic -> payload, this connection
};

}  // namespace mqtt
