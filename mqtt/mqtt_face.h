#pragma once

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mqtt/broker_connection.h"
#include "mqtt/settings.h"
#include "mqtt/topics.h"

namespace panel {
class ReceiverModel;
}

namespace mqtt {

class Inbox;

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
           std::optional<std::string> password, RetryPolicy retry = {});
  ~MqttFace() override;
  MqttFace(const MqttFace&) = delete;
  MqttFace& operator=(const MqttFace&) = delete;

  // Publishes "offline" when connected, then disconnects, within about `patience`. False when
  // the connection's thread outlasted it (blocked on the network): it is then let go of, and
  // the process should end without waiting for it.
  bool Close(std::chrono::milliseconds patience);

 signals:
  // The connection to the broker came up or was lost; `why` says so for a person
  // ("connected to host:port", "lost the connection to host:port").
  void BrokerStateChanged(bool connected, QString why);

 private:
  void Drain();
  void Take(const std::string& topic, const std::string& payload, bool retained);
  void PublishEverything();
  void ScheduleFlush();
  // Publishes each state that differs from what the broker has last been sent.
  void Flush();

  panel::ReceiverModel& m_model;
  Topics m_topics;
  std::string m_discoveryPrefix;
  QString m_broker;  // host:port
  std::shared_ptr<Inbox> m_inbox;
  std::unique_ptr<BrokerConnection> m_connection;
  bool m_online = false;
  bool m_flushPending = false;
  bool m_closed = false;
  std::map<std::string, std::string> m_published;  // topic -> payload, this connection
};

}  // namespace mqtt
