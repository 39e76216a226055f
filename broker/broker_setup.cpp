/*
 * Turns a settings source into a broker account, or into the reason why there is none.
 * ReadBrokerSetup parses the settings file, then settles the password, then opens the CA file, and
 * returns at the first step that fails, so an account it returns has passed each of them. A
 * missing file or one without a host is reported only through the result, while the other failures
 * go through Refused, which also logs one line.
 */
#include "broker/broker_setup.h"

#include <utility>

#include "diagnostics/log.h"

namespace broker {

namespace {

BrokerSetup Refused(const std::string& why) {
  diagnostics::Log(diagnostics::Priority::Error, why + "; MQTT stays off");
  return {std::nullopt, Absence::Refused};
}

}  // namespace

BrokerSetup ReadBrokerSetup(const SettingsSource& source) {
  const FileText file = ReadSmallFile(source.settingsPath, Privacy::Any);
  if (!file.text) {
    if (file.missing) {
      return {std::nullopt, Absence::NotConfigured};
    }
    return Refused(source.settingsPath + ": " + file.error);
  }
  const ParsedSettings parsed =
      ParseSettings(*file.text, source.settingsPath,
                    SettingsDefaults{source.defaultTopic, source.defaultClientId});
  if (!parsed.error.empty()) {
    return Refused(parsed.error);
  }
  if (!parsed.settings) {
    return {std::nullopt, Absence::NotConfigured};
  }
  // The source's own password goes in first, so the two steps below both see it.
  BrokerAccount account{*parsed.settings, source.password, {}};
  if (account.password && account.settings.username.empty()) {
    // The broker would only say "not authorised", which points nowhere.
    return Refused(source.settingsPath + ": username: a password was given, but no username");
  }
  // ParseSettings has already refused a password_file without a username, so one read here has a
  // user to go with it.
  if (!account.password && !account.settings.passwordFile.empty()) {
    PasswordRead read = ReadPasswordFile(account.settings.passwordFile);
    if (!read.password) {
      return Refused(read.error);
    }
    account.password = std::move(read.password);
  }
  if (const Settings& settings = account.settings; settings.tls && !settings.caFile.empty()) {
    // Kept open for the connection, which hands that very file to the TLS library.
    OpenedFile ca = OpenSmallFile(settings.caFile, Privacy::Any);
    if (!ca.error.empty()) {
      return Refused("ca_file " + settings.caFile + ": " + ca.error);
    }
    account.caFile = std::move(ca.file);
  }
  return {std::move(account), Absence::None};
}

std::string NotConfiguredLine(const std::string& settingsPath) {
  return "no MQTT broker configured: write its host under [mqtt] in " + settingsPath;
}

SettingsSource PanelSettingsSource() {
  const SettingsDefaults defaults = PanelDefaults(ShortHostName());
  return {SettingsPath(), defaults.topic, defaults.clientId, std::nullopt};
}

}  // namespace broker
