#include "mqtt/open_face.h"

#include <optional>
#include <string>
#include <utility>

#include "diagnostics/log.h"
#include "mqtt/mqtt_face.h"
#include "mqtt/settings.h"
#include "mqtt/small_file.h"

namespace mqtt {

namespace {

BrokerSetup Refused(const std::string& why) {
  diagnostics::Log(diagnostics::Priority::Error, why + "; MQTT stays off");
  return {std::nullopt, std::nullopt, Absence::Refused};
}

}  // namespace

BrokerSetup ReadBrokerSetup(const FaceSetup& setup) {
  const FileText file = ReadSmallFile(setup.settingsPath, Privacy::Any);
  if (!file.text) {
    if (file.missing) {
      return {std::nullopt, std::nullopt, Absence::NotConfigured};
    }
    return Refused(setup.settingsPath + ": " + file.error);
  }
  const ParsedSettings parsed = ParseSettings(
      *file.text, setup.settingsPath, SettingsDefaults{setup.defaultTopic, setup.defaultClientId});
  if (!parsed.error.empty()) {
    return Refused(parsed.error);
  }
  if (!parsed.settings) {
    return {std::nullopt, std::nullopt, Absence::NotConfigured};
  }
  std::optional<std::string> password = setup.password;
  if (password && parsed.settings->username.empty()) {
    // The broker would only say "not authorised", which points nowhere.
    return Refused(setup.settingsPath + ": username: a password was given, but no username");
  }
  if (!password && !parsed.settings->passwordFile.empty()) {
    PasswordRead read = ReadPasswordFile(parsed.settings->passwordFile);
    if (!read.password) {
      return Refused(read.error);
    }
    password = std::move(read.password);
  }
  if (const Settings& settings = *parsed.settings; settings.tls && !settings.caFile.empty()) {
    // Opened again by the connection, which hands that very file to the TLS library.
    if (const OpenedFile ca = OpenSmallFile(settings.caFile, Privacy::Any); !ca.error.empty()) {
      return Refused("ca_file " + settings.caFile + ": " + ca.error);
    }
  }
  return {parsed.settings, std::move(password), Absence::None};
}

Absence CheckFace(const FaceSetup& setup) {
  return ReadBrokerSetup(setup).absence;
}

OpenedFace OpenFace(panel::ReceiverModel& model, const FaceSetup& setup) {
  BrokerSetup read = ReadBrokerSetup(setup);
  if (!read.settings) {
    return {nullptr, read.absence};
  }
  FaceTuning tuning;
  tuning.stateFolder = setup.stateFolder;
  auto face = std::make_unique<MqttFace>(model, *read.settings, std::move(read.password), tuning);
  if (!face->Started()) {
    return {nullptr, Absence::Refused};
  }
  return {std::move(face), Absence::None};
}

FaceSetup PanelFaceSetup() {
  const SettingsDefaults defaults = PanelDefaults(ShortHostName());
  return {SettingsPath(), defaults.topic, defaults.clientId, std::nullopt, {}};
}

}  // namespace mqtt
