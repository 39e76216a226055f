#pragma once

#include <optional>
#include <string>

#include "broker/settings.h"
#include "broker/small_file.h"

namespace broker {

// The broker a client talks to and who it is there: the settings, the password, and the CA file
// opened and checked once, which the TLS library then reads through the very file opened.
struct BrokerAccount {
  Settings settings;
  std::optional<std::string> password;
  // Not open: the connection opens the settings' CA file itself, when TLS asks for one.
  FileHandle caFile;
};

// Where a program takes its broker from, and what it fills in for the keys the file leaves out.
struct SettingsSource {
  std::string settingsPath;  // mqtt.conf
  std::string defaultTopic;
  std::string defaultClientId;
  // From a service's credential; when set, password_file is not read.
  std::optional<std::string> password;
};

// Why there is no account: the file is missing or names no host (NotConfigured), or it, the
// password file, the CA file or the client's set-up was refused, or libmosquitto is missing
// (Refused: one line on standard error said why).
enum class Absence { None, NotConfigured, Refused };

// The account as the files give it, or why there is none.
struct BrokerSetup {
  std::optional<BrokerAccount> account;
  Absence absence = Absence::None;
};

// Reads mqtt.conf and the password file, and opens the CA file, each once.
BrokerSetup ReadBrokerSetup(const SettingsSource& source);

// The one line for a program that cannot go on without a broker and has none configured.
std::string NotConfiguredLine(const std::string& settingsPath);

// The panel's source: mqtt.conf in the user's configuration folder (SettingsPath()), with the
// defaults "qtr57/<short host name>" and "qtr57-<short host name>".
SettingsSource PanelSettingsSource();

}  // namespace broker
