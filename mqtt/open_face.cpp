#include "mqtt/open_face.h"

#include <utility>

#include "diagnostics/log.h"
#include "mqtt/mqtt_face.h"
#include "mqtt/settings.h"
#include "mqtt/small_file.h"

namespace mqtt {

namespace {

OpenedFace Refused(const std::string& why) {
  diagnostics::Log(diagnostics::Priority::Error, why + "; MQTT stays off");
  return {nullptr, OpenedFace::Absence::Refused};
}

}  // namespace

OpenedFace OpenFace(panel::ReceiverModel& model, const FaceSetup& setup) {
  const FileText file = ReadSmallFile(setup.settingsPath, Privacy::Any);
  if (!file.text) {
    if (file.missing) {
      return {nullptr, OpenedFace::Absence::NotConfigured};
    }
    return Refused(setup.settingsPath + ": " + file.error);
  }
  const ParsedSettings parsed = ParseSettings(
      *file.text, setup.settingsPath, SettingsDefaults{setup.defaultTopic, setup.defaultClientId});
  if (!parsed.error.empty()) {
    return Refused(parsed.error);
  }
  if (!parsed.settings) {
    return {nullptr, OpenedFace::Absence::NotConfigured};
  }
  std::optional<std::string> password = setup.password;
  if (!password && !parsed.settings->passwordFile.empty()) {
    PasswordRead read = ReadPasswordFile(parsed.settings->passwordFile);
    if (!read.password) {
      return Refused(read.error);
    }
    password = std::move(read.password);
  }
  FaceTuning tuning;
  tuning.stateFolder = setup.stateFolder;
  auto face = std::make_unique<MqttFace>(model, *parsed.settings, std::move(password), tuning);
  if (!face->Started()) {
    return {nullptr, OpenedFace::Absence::Refused};
  }
  return {std::move(face), OpenedFace::Absence::None};
}

std::unique_ptr<MqttFace> OpenConfiguredFace(panel::ReceiverModel& model) {
  const SettingsDefaults defaults = PanelDefaults(ShortHostName());
  return OpenFace(model, {SettingsPath(), defaults.topic, defaults.clientId, std::nullopt, {}})
      .face;
}

}  // namespace mqtt
