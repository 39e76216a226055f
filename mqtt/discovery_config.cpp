/*
 * Turns the topic set, a prefix and a receiver number into a config topic and the compact JSON
 * that goes on it. The node id is read once and used in the topic, the unique id and the device
 * identifiers, so the three agree. Nothing is sent or kept between calls.
 */
#include "mqtt/discovery_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "mqtt/topics.h"
#include "program.h"

namespace mqtt {

namespace {

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

// The payload words are parameters because the two topics differ in theirs: online/offline and
// up/down.
QJsonObject Availability(const std::string& topic, const char* available,
                         const char* notAvailable) {
  return QJsonObject{{QStringLiteral("topic"), Text(topic)},
                     {QStringLiteral("payload_available"), QLatin1String(available)},
                     {QStringLiteral("payload_not_available"), QLatin1String(notAvailable)}};
}

}  // namespace

DiscoveryConfig MakeDiscoveryConfig(const Topics& topics, const std::string& prefix, int receiver) {
  const std::string nodeId = topics.NodeId();
  const std::string object = "rx" + std::to_string(receiver);
  // Nothing here depends on the receiver: both configs carry the same identifiers, so the
  // dashboard groups them as one device.
  const QJsonObject device{
      {QStringLiteral("identifiers"), QJsonArray{Text("qtr57_" + nodeId)}},
      {QStringLiteral("name"), Text("QTR57 selector " + topics.Base())},
      {QStringLiteral("manufacturer"), QStringLiteral("QTR57")},
      {QStringLiteral("model"), QStringLiteral("RF selector for two receivers")},
      {QStringLiteral("sw_version"), QStringLiteral(QTR57_VERSION)},
  };
  // Mode "all" needs both topics at their available word: "online" with the link "down" still
  // leaves the select unavailable.
  const QJsonObject config{
      {QStringLiteral("name"), Text("RX" + std::to_string(receiver))},
      {QStringLiteral("unique_id"), Text("qtr57_" + nodeId + "_" + object)},
      {QStringLiteral("command_topic"), Text(topics.Set(receiver))},
      {QStringLiteral("state_topic"), Text(topics.State(receiver))},
      {QStringLiteral("options"),
       QJsonArray{QStringLiteral("manual"), QStringLiteral("none"), QStringLiteral("1"),
                  QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                  QStringLiteral("5"), QStringLiteral("6")}},
      {QStringLiteral("availability"),
       QJsonArray{Availability(topics.Availability(), "online", "offline"),
                  Availability(topics.Link(), "up", "down")}},
      {QStringLiteral("availability_mode"), QStringLiteral("all")},
      {QStringLiteral("qos"), 1},
      {QStringLiteral("device"), device},
  };
  // Prefix "p", node id "n" and receiver 2 give p/select/n/rx2/config.
  return {prefix + "/select/" + nodeId + "/" + object + "/config",
          QJsonDocument(config).toJson(QJsonDocument::Compact)};
}

}  // namespace mqtt
