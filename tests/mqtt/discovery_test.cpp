// A dashboard's discovery message per receiver, read back as the dashboard reads it.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <iterator>
#include <set>
#include <string>

#include "mqtt/channel_options.h"
#include "mqtt/discovery.h"
#include "program.h"
#include "selection/receivers.h"

namespace {

// A parse error is recorded as a failure but does not stop the test. The object returned is then
// empty, so the lookups that follow give empty strings and arrays and fail as well.
QJsonObject Parsed(const mqtt::DiscoveryConfig& config) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(config.json, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << config.json.toStdString();
  return document.object();
}

TEST(DiscoveryConfig, DescribesEachReceiverAsASelect) {
  const broker::Topics topics("shack/rf");
  for (const int receiver : {1, 2}) {
    const std::string rx = "rx" + std::to_string(receiver);
    const mqtt::DiscoveryConfig config =
        mqtt::MakeDiscoveryConfig(topics, "homeassistant", receiver);
    EXPECT_EQ(config.topic, "homeassistant/select/shack_rf/" + rx + "/config");
    const QJsonObject object = Parsed(config);
    EXPECT_EQ(object["name"].toString().toStdString(), "RX" + std::to_string(receiver));
    // The node id alone is not the unique id: "shack/rf" becomes shack_rf, then gets the qtr57_
    // prefix and the receiver, so receiver 1 reads qtr57_shack_rf_rx1.
    EXPECT_EQ(object["unique_id"].toString().toStdString(), "qtr57_shack_rf_" + rx);
    EXPECT_EQ(object["command_topic"].toString().toStdString(), "shack/rf/" + rx + "/set");
    // Without channel names the state comes from rx1/state or rx2/state; the next test shows that
    // names move it to another topic.
    EXPECT_EQ(object["state_topic"].toString().toStdString(), "shack/rf/" + rx + "/state");
    EXPECT_EQ(object["options"].toArray(),
              QJsonArray({"manual", "none", "1", "2", "3", "4", "5", "6"}));
    // With "all", the dashboard shows the select as available when both topics below say so:
    // "online" on the program's own topic and "up" on the link's.
    EXPECT_EQ(object["availability_mode"].toString(), "all");
    EXPECT_EQ(object["availability"].toArray(),
              QJsonArray({QJsonObject{{"topic", "shack/rf/availability"},
                                      {"payload_available", "online"},
                                      {"payload_not_available", "offline"}},
                          QJsonObject{{"topic", "shack/rf/link"},
                                      {"payload_available", "up"},
                                      {"payload_not_available", "down"}}}));
    const QJsonObject device = object["device"].toObject();
    // The identifier carries no receiver, unlike unique_id, which is what puts both selects under
    // one device.
    EXPECT_EQ(device["identifiers"].toArray(), QJsonArray({"qtr57_shack_rf"}));
    EXPECT_EQ(device["sw_version"].toString(), QTR57_VERSION);
    for (const char* field : {"name", "manufacturer", "model"}) {
      EXPECT_FALSE(device[field].toString().isEmpty()) << field;
    }
  }
}

// Named channels are options with their names, JSON whatever they hold; a command is a word or
// an option as the names are now, never one a rename left behind.
TEST(DiscoveryConfig, OptionsShowTheNamesAndCommandsTakeThem) {
  // Two of the six channels get names, so named and unnamed ones are checked side by side. The
  // second name holds quotes, a backslash and a non-ASCII letter, which break the JSON if they are
  // pasted in unescaped.
  state::ChannelNames names;
  names.SetName(3, QStringLiteral("Beverage NE"));
  names.SetName(5, QStringLiteral("\"quoted\" \\ d\u00f4le"));
  const QJsonObject object =
      Parsed(mqtt::MakeDiscoveryConfig(broker::Topics("shack/rf"), "homeassistant", 2, names));
  // With names given, the state is read from rx2/option instead of rx2/state, because a select's
  // state has to match one of its option texts and "3" is no longer among them.
  EXPECT_EQ(object["state_topic"].toString().toStdString(), "shack/rf/rx2/option");
  EXPECT_EQ(object["options"].toArray(),
            QJsonArray({"manual", "none", "1", "2", "3 Beverage NE", "4",
                        QStringLiteral("5 \"quoted\" \\ d\u00f4le"), "6"}));
  // The payload is an array in channel order with an empty string for each unnamed channel, so a
  // name's position tells its channel: "Beverage NE" is third. The letter outside ASCII stays as
  // UTF-8 bytes.
  EXPECT_EQ(mqtt::NamesPayload(names),
            "[\"\",\"\",\"Beverage NE\",\"\",\"\\\"quoted\\\" \\\\ d\xc3\xb4le\",\"\"]");
  // No names at all give an empty payload, not an array of six empty strings.
  EXPECT_EQ(mqtt::NamesPayload({}), "");

  using Kind = broker::ReceiverWord::Kind;
  EXPECT_EQ(mqtt::ParseOption("3 Beverage NE", names), (broker::ReceiverWord{Kind::Channel, 3}));
  EXPECT_EQ(mqtt::ParseOption("5 \"quoted\" \\ d\xc3\xb4le", names),
            (broker::ReceiverWord{Kind::Channel, 5}));
  // The whole label must match, including case and trailing spaces, and the number must belong to
  // the name, so "4 Beverage NE" fails. Bare "3" and "4" fail here too, although "4" is in the
  // options list: this function takes labels with a name.
  for (const char* refused : {"3 Beverage", "3 beverage ne", "4 Beverage NE", "4", "3",
                              "Beverage NE", "3 Beverage NE ", ""}) {
    EXPECT_FALSE(mqtt::ParseOption(refused, names)) << refused;
  }
  // The same label is refused once the names are gone, so a command cannot outlive the name it was
  // built from.
  EXPECT_FALSE(mqtt::ParseOption("3 Beverage NE", {}));

  selection::Receivers receivers;
  receivers.SetRxChannel(1, 3);
  receivers.SetRxChannel(2, 4);
  // OptionOf must give the text that the options list holds, letter for letter: the full label for
  // named channel 3, the bare number for unnamed channel 4, and the words for the two states
  // without a channel.
  EXPECT_EQ(mqtt::OptionOf(receivers, 1, names), "3 Beverage NE");
  EXPECT_EQ(mqtt::OptionOf(receivers, 2, names), "4");
  receivers.SetRxNoSelect(2);
  EXPECT_EQ(mqtt::OptionOf(receivers, 2, names), "none");
  receivers.SetRxManual(1);
  EXPECT_EQ(mqtt::OptionOf(receivers, 1, names), "manual");
}

TEST(DiscoveryConfig, BothReceiversBelongToOneDeviceAndDifferInTheirIds) {
  const broker::Topics topics("qtr57/shack");
  const QJsonObject first = Parsed(mqtt::MakeDiscoveryConfig(topics, "ha", 1));
  const QJsonObject second = Parsed(mqtt::MakeDiscoveryConfig(topics, "ha", 2));
  // The device objects are compared whole, so nothing that depends on the receiver may enter any
  // of their fields.
  EXPECT_EQ(first["device"], second["device"]);
  EXPECT_NE(first["unique_id"], second["unique_id"]);
}

TEST(DiscoveryConfig, EscapesWhatTheTopicHolds) {
  // A base topic is any text without wildcards: quotes and backslashes must stay JSON.
  const broker::Topics topics("lab \"A\"\\rf");
  const QJsonObject object = Parsed(mqtt::MakeDiscoveryConfig(topics, "homeassistant", 1));
  // The value is compared after parsing, so this checks that escaping and unescaping give back the
  // topic as it was, quotes and backslash included.
  EXPECT_EQ(object["state_topic"].toString().toStdString(), "lab \"A\"\\rf/rx1/state");
}

// The node id a dashboard takes: [a-zA-Z0-9_-] only, one '_' for each other character, and a
// hash of the topic (the first 12 hex digits of its SHA-256, as `sha256sum` gives them) when the
// characters alone could be another topic's; and the product's prefix once in the ids, also when
// the topic begins with it.
TEST(DiscoveryConfig, NodeIdsAndUniqueIdsAreWhatDashboardsTake) {
  // The fourth case shows that characters count, not bytes: the accented letter, the slash and the
  // emoji give one '_' each, and a fourth joins the hash. Counted by bytes there would be eight.
  // Slashes alone, as in the first two cases, bring no hash.
  const struct {
    const char* topic;
    const char* node;
    const char* uniqueId;
  } cases[] = {
      {"qtr57/shack", "qtr57_shack", "qtr57_shack_rx1"},
      {"shack/rf", "shack_rf", "qtr57_shack_rf_rx1"},
      {"lab.two/rf 1", "lab_two_rf_1_d05eee414629", "qtr57_lab_two_rf_1_d05eee414629_rx1"},
      {"caf\xc3\xa9/\xf0\x9f\x93\xbb", "caf____4aff437c0025", "qtr57_caf____4aff437c0025_rx1"},
      {"a$b/c-d_E9", "a_b_c-d_E9_c94d7317cb9b", "qtr57_a_b_c-d_E9_c94d7317cb9b_rx1"},
  };
  for (const auto& [topic, node, uniqueId] : cases) {
    const broker::Topics topics(topic);
    EXPECT_EQ(topics.NodeId(), node) << topic;
    const mqtt::DiscoveryConfig config = mqtt::MakeDiscoveryConfig(topics, "homeassistant", 1);
    // The topic holds the bare node id, without the prefix that unique_id adds.
    EXPECT_EQ(config.topic, std::string("homeassistant/select/") + node + "/rx1/config");
    EXPECT_EQ(Parsed(config)["unique_id"].toString().toStdString(), uniqueId) << topic;
    EXPECT_TRUE(mqtt::IsDiscoveryTopic(config.topic)) << config.topic;
  }
}

// Topics that differ only in characters a node id cannot hold, the station service's serials
// among them, stay apart on the dashboard.
TEST(DiscoveryConfig, DistinctTopicsGetDistinctIds) {
  // Character by character, all eight become qtr57_host_FT_01, so the hash is what keeps them
  // apart. The last two literals are split because 0 and 1 are hex digits and would otherwise be
  // read as part of the escape before them.
  const char* const topics[] = {"qtr57/host/FT.01",
                                "qtr57/host/FT_01",
                                "qtr57/host/FT 01",
                                "qtr57/host/FT/01",
                                "qtr57/host/FT$01",
                                "qtr57_host_FT_01",
                                "qtr57/host/FT\xc3\xa9"
                                "01",
                                "qtr57/host/FT\xc3\xa8"
                                "01"};
  std::set<std::string> nodes;
  std::set<std::string> uniqueIds;
  for (const char* topic : topics) {
    const broker::Topics station(topic);
    nodes.insert(station.NodeId());
    uniqueIds.insert(Parsed(mqtt::MakeDiscoveryConfig(station, "homeassistant", 1))["unique_id"]
                         .toString()
                         .toStdString());
    // Another prefix and the second receiver are used here, so recognising a topic cannot depend
    // on "homeassistant" or rx1.
    EXPECT_TRUE(mqtt::IsDiscoveryTopic(mqtt::MakeDiscoveryConfig(station, "ha", 2).topic)) << topic;
  }
  // A set drops duplicates, so a size equal to the number of topics means that no two ids are the
  // same.
  EXPECT_EQ(nodes.size(), std::size(topics));
  EXPECT_EQ(uniqueIds.size(), std::size(topics));
}

TEST(DiscoveryConfig, OnlyItsOwnTopicsAreTakenForOnes) {
  // Each entry departs from prefix/select/node/rxN/config in some way: a receiver 3, no prefix, an
  // empty node, a dot in the node, a level too many, or a wildcard in the prefix or the node.
  for (const char* topic :
       {"", "homeassistant/select/n/rx3/config", "select/n/rx1/config", "ha/select//rx1/config",
        "ha/select/n.x/rx1/config", "ha/select/n/rx1/config/more", "ha/#/select/n/rx1/config",
        "ha/select/+/rx1/config", "other/topic"}) {
    EXPECT_FALSE(mqtt::IsDiscoveryTopic(topic)) << topic;
  }
}

}  // namespace
