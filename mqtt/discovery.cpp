/*
 * Describes each receiver to a dashboard as a select, in a JSON config with a topic of its own,
 * and keeps a list of such topics in a file between runs. IsDiscoveryTopic checks for the shape of
 * topic that MakeDiscoveryConfig builds, and Recall uses it to drop other lines of the file.
 * StateFolder works out a folder for lasting state from the environment.
 */
#include "mqtt/discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "broker/settings.h"
#include "broker/small_file.h"
#include "diagnostics/log.h"
#include "mqtt/channel_options.h"
#include "program.h"

namespace mqtt {

namespace {

constexpr std::string_view ID_PREFIX = "qtr57_";

QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

QJsonObject Availability(const std::string& topic, const char* available,
                         const char* notAvailable) {
  return QJsonObject{{QStringLiteral("topic"), Text(topic)},
                     {QStringLiteral("payload_available"), QLatin1String(available)},
                     {QStringLiteral("payload_not_available"), QLatin1String(notAvailable)}};
}

// The node id with the product's prefix, once: a base topic "qtr57/shack" already carries it.
std::string Prefixed(const std::string& nodeId) {
  // "shack" becomes "qtr57_shack", while "qtr57_shack" stays as it is.
  return nodeId.starts_with(ID_PREFIX) ? nodeId : std::string(ID_PREFIX) + nodeId;
}

// An unset variable and an empty one look the same to the callers. The view points into the
// environment itself, so it must not be kept across a change to that variable.
std::string_view Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view(value);
}

}  // namespace

DiscoveryConfig MakeDiscoveryConfig(const broker::Topics& topics, const std::string& prefix,
                                    int receiver, const state::ChannelNames& names) {
  const std::string nodeId = topics.NodeId();
  const std::string object = "rx" + std::to_string(receiver);
  QJsonArray options;
  for (const std::string& option : Options(names)) {
    options.append(Text(option));
  }
  // The identifier has no receiver number in it, so a dashboard groups both receivers' selects
  // under one device.
  const QJsonObject device{
      {QStringLiteral("identifiers"), QJsonArray{Text(Prefixed(nodeId))}},
      {QStringLiteral("name"), Text("QTR57 selector " + topics.Base())},
      {QStringLiteral("manufacturer"), QStringLiteral("QTR57")},
      {QStringLiteral("model"), QStringLiteral("RF selector for two receivers")},
      {QStringLiteral("sw_version"), QStringLiteral(QTR57_VERSION)},
  };
  // The unique id adds the receiver to the device's identifier, as in "qtr57_shack_rx1", so the
  // two selects stay apart. With the availability mode "all", a select counts as available only
  // while the first topic says "online" and the link topic says "up".
  const QJsonObject config{
      {QStringLiteral("name"), Text("RX" + std::to_string(receiver))},
      {QStringLiteral("unique_id"), Text(Prefixed(nodeId) + "_" + object)},
      {QStringLiteral("command_topic"), Text(topics.Set(receiver))},
      // With names, the option, not the word: a dashboard shows a state only as one of its
      // options. Without, the words are the options, and the config is as it always was.
      {QStringLiteral("state_topic"),
       Text(names.Empty() ? topics.State(receiver) : topics.Option(receiver))},
      {QStringLiteral("options"), options},
      {QStringLiteral("availability"),
       QJsonArray{Availability(topics.Availability(), "online", "offline"),
                  Availability(topics.Link(), "up", "down")}},
      {QStringLiteral("availability_mode"), QStringLiteral("all")},
      {QStringLiteral("qos"), 1},
      {QStringLiteral("device"), device},
  };
  return {prefix + "/select/" + nodeId + "/" + object + "/config",
          QJsonDocument(config).toJson(QJsonDocument::Compact)};
}

bool IsDiscoveryTopic(std::string_view topic) {
  if (!broker::TopicProblem(topic, 0).empty()) {
    return false;
  }
  const std::size_t select = topic.find("/select/");
  // A match at 0 would mean an empty prefix.
  if (select == std::string_view::npos || select == 0) {
    return false;
  }
  // 8 is the length of "/select/".
  const std::string_view rest = topic.substr(select + 8);  // <node>/rxN/config
  const std::size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) {
    return false;
  }
  const std::string_view node = rest.substr(0, slash);
  // Keeps its leading slash: "a/select/n1/rx2/config" splits into the node "n1" and the object
  // "/rx2/config". Comparing the whole remainder also turns away topics with further levels.
  const std::string_view object = rest.substr(slash);
  return std::all_of(node.begin(), node.end(), broker::IsNodeIdCharacter) &&
         (object == "/rx1/config" || object == "/rx2/config");
}

std::string StateFolder() {
  // systemd sets STATE_DIRECTORY for a service and separates several folders with colons; the
  // first is taken, so "/var/lib/a:/var/lib/b" gives "/var/lib/a". That folder is the service's
  // own, so the program's name is added only to the user's folder below.
  if (const std::string_view service = Environment("STATE_DIRECTORY"); !service.empty()) {
    return std::string(service.substr(0, service.find(':')));
  }
  std::string folder(Environment("XDG_STATE_HOME"));
  if (folder.empty()) {
    folder = Environment("HOME");
    folder += "/.local/state";
  }
  return folder + "/" + diagnostics::ProgramName();
}

DiscoveryMemory::DiscoveryMemory(const std::string& folder) : m_file(folder + "/mqtt-discovery") {}

std::vector<std::string> DiscoveryMemory::Recall() const {
  const broker::FileText read = broker::ReadSmallFile(m_file, broker::Privacy::OwnerOnly);
  if (!read.text) {
    // No file yet, as on a first run, is no error. Other failures are logged, and either way the
    // caller gets an empty list.
    if (!read.missing) {
      diagnostics::Log(diagnostics::Priority::Error,
                       "MQTT: " + m_file + ": " + read.error + "; not trusted, not read");
    }
    return {};
  }
  std::vector<std::string> topics;
  std::string_view text = *read.text;
  while (!text.empty()) {
    // A last line without a line break ends at the end of the text, where find returns npos.
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (const std::string_view line = text.substr(0, end); IsDiscoveryTopic(line)) {
      topics.emplace_back(line);
    }
    // Skips the line break too, but never past the end, which remove_prefix does not allow: for a
    // last line "a", end is 1 and 1 byte goes, not 2.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return topics;
}

void DiscoveryMemory::Remember(std::vector<std::string> topics) const {
  // Sorted, so that the same topics give the same file whatever order they came in.
  std::sort(topics.begin(), topics.end());
  std::string text;
  for (const std::string& topic : topics) {
    text += topic;
    text += '\n';
  }
  // A failed write is logged and not returned, so the caller carries on without knowing that the
  // list was not kept.
  if (const std::string error = broker::WritePrivateFile(m_file, text); !error.empty()) {
    diagnostics::Log(diagnostics::Priority::Error, "MQTT: cannot write " + m_file + ": " + error);
  }
}

}  // namespace mqtt
