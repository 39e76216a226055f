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

#include "mqtt/broker_connection.h"
#include "mqtt/discovery.h"
#include "mqtt/payload_words.h"
#include "mqtt/settings.h"

namespace panel {
class ReceiverModel;
}

namespace mqtt {

// What a program or a test may tune beyond the settings.
struct FaceTuning {
  RetryPolicy retry;
  // How often the count of bad commands not quoted is said.
  std::chrono::milliseconds badInputSummary{60000};
  // Where the discovery configs published are remembered; empty: StateFolder().
  std::string stateFolder;
};

// The receivers on an MQTT broker, beside the window and the session bus: their states and the
// selector's link published retained, commands on each receiver's set topic taken as the same
// model calls a click makes, and a dashboard's discovery configs. Lives on the model's thread,
// which never waits on the network: commands arrive through an inbox drained a batch per turn
// of the event loop, and what changed is published once per turn, ending on the latest state.
class MqttFace : public QObject {
  Q_OBJECT

 public:
  // Commands taken per turn of the event loop; the rest wait for the next turn.
  static constexpr std::size_t BATCH = 64;

  MqttFace(panel::ReceiverModel& model, const Settings& settings,
           std::optional<std::string> password, const FaceTuning& tuning = {});
  ~MqttFace() override;
  MqttFace(const MqttFace&) = delete;
  MqttFace& operator=(const MqttFace&) = delete;

  // Whether the connection was set up as asked (TLS included); when not, one line said why and
  // the face does nothing.
  bool Started() const { return m_connection && m_connection->Ready(); }

  // Publishes "offline" when connected, then disconnects, within about `patience`. False when
  // the connection's thread outlasted it (blocked on the network): it is then let go of, and
  // the process should end without waiting for it.
  bool Close(std::chrono::milliseconds patience);

 signals:
  // The broker connection came up or went down; `why` is the line a status shows: "connected to
  // the broker at host:port", "cannot reach the broker at ...", "the broker at ... refused ...".
  void BrokerStateChanged(bool connected, QString why);

 private:
  void Drain();
  void Take(const std::string& topic, const std::string& payload, bool retained);
  void Complain(const std::string& topic, const std::string& what);
  void SumUpBadInput();
  void PublishEverything();
  void PublishDiscovery();
  void Acknowledged(int messageId);
  void ScheduleFlush();
  // Publishes each state that differs from what the broker has last been sent.
  void Flush();

  panel::ReceiverModel& m_model;
  Topics m_topics;
  std::string m_discoveryPrefix;
  DiscoveryMemory m_memory;
  std::vector<DiscoveryConfig> m_configs;  // none without a discovery prefix
  std::set<std::string> m_remembered;      // discovery topics left retained, as the file says
  std::map<int, std::string> m_clearing;   // message id -> an old config being cleared
  std::shared_ptr<Inbox> m_inbox;
  std::unique_ptr<BrokerConnection> m_connection;
  BadInputLines m_badInput;
  QTimer m_summary;
  std::size_t m_droppedSaid = 0;
  bool m_online = false;
  bool m_flushPending = false;
  bool m_closed = false;
  std::map<std::string, std::string> m_published;  // topic -> payload, this connection
};

}  // namespace mqtt
