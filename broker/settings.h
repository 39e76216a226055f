#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace broker {

// How a client reaches its MQTT broker, as mqtt.conf gives it with the defaults filled in.
struct Settings {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string caFile;  // empty: the system's certificate authorities
  std::string username;
  std::string passwordFile;     // empty: no password
  std::string topic;            // the base topic: every topic of the face lies under it
  std::string discoveryPrefix;  // empty: no discovery configs
  std::string clientId;
  // Seconds between the client's pings to the broker, and between a station's beats
  // (B/alive): the clients of a station take it to be out of reach after two without one.
  int keepalive = 30;

  bool operator==(const Settings&) const = default;
};

// What a program fills in for the keys a file leaves out.
struct SettingsDefaults {
  std::string topic;
  std::string clientId;
};

// The panel's defaults: "qtr57/<short host name>" and "qtr57-<short host name>".
SettingsDefaults PanelDefaults(const std::string& shortHostName);

// What one mqtt.conf says: the settings, nothing (no host: the MQTT face stays off), or the
// first fault as one line naming the file, the line and the key.
struct ParsedSettings {
  std::optional<Settings> settings;
  std::string error;
};

// Parses the INI text of mqtt.conf: one [mqtt] section of `key = value` lines, with blank lines
// and lines starting with '#' or ';' between them. `fileName` only names the file in an error.
// Topics and the client id are checked as the broker and a dashboard need them.
ParsedSettings ParseSettings(std::string_view text, const std::string& fileName,
                             const SettingsDefaults& defaults);
ParsedSettings ParseSettings(std::string_view text, const std::string& fileName,
                             const std::string& shortHostName);

// Why `topic` cannot be a topic the face publishes under or subscribes to as it stands
// (not UTF-8, a NUL or another control character, a wildcard, a leading '$', longer than MQTT
// allows once `longestSuffix` is added); empty when it can.
std::string TopicProblem(std::string_view topic, std::size_t longestSuffix);

// $XDG_CONFIG_HOME/<program>/mqtt.conf, or ~/.config/<program>/mqtt.conf when it is unset.
std::string SettingsPath();
// The machine's name up to its first dot: the default topic and client id carry it.
std::string ShortHostName();

// The password the file at `path` holds (its first line), or the reason it was refused: it
// cannot be read, is no small regular file, or its group or others may read or write it.
struct PasswordRead {
  std::optional<std::string> password;
  std::string error;
};
PasswordRead ReadPasswordFile(const std::string& path);
// The password a file's text holds: its first line, without a carriage return at its end.
std::string PasswordLine(std::string_view text);

}  // namespace broker
