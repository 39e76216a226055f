/*
 * Reads and parses the settings file, fills in topic and client id, settles the password and only
 * then builds the face. A step that fails ends the opening without a face: NotConfigured is
 * silent, while Refused comes after one logged line. OpenConfiguredFace takes the same path with
 * names made from the host, and passes on the face without the reason for its absence.
 */
#include "mqtt/configured_face.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "diagnostics/log.h"
#include "mqtt/mqtt_face.h"
#include "mqtt/password_file.h"
#include "mqtt/settings_file.h"
#include "mqtt/settings_parser.h"

namespace mqtt {

namespace {

// A host name no line of the file can hold: a default made from it tells that the file set none.
constexpr const char* NO_HOST_NAME = "\n";

// A default made from NO_HOST_NAME carries its line break, which a value read from one line
// cannot.
bool IsDefault(const std::string& value) {
  return value.find('\n') != std::string::npos;
}

void Refuse(const std::string& why) {
  diagnostics::Log(diagnostics::Priority::Error, why + "; MQTT stays off");
}

}  // namespace

OpenedFace OpenFace(panel::ReceiverModel& model, const FaceSetup& setup) {
  std::ifstream file(setup.settingsPath, std::ios::binary);
  if (!file) {
    // A missing file just means that MQTT is not set up; any other failure, such as a denied
    // permission, is reported.
    if (errno == ENOENT) {
      return {nullptr, Absence::NotConfigured};
    }
    Refuse(setup.settingsPath + ": " + std::strerror(errno));
    return {nullptr, Absence::Refused};
  }
  std::ostringstream text;
  text << file.rdbuf();
  ParsedSettings parsed = ParseSettings(text.str(), setup.settingsPath, NO_HOST_NAME);
  if (!parsed.error.empty()) {
    Refuse(parsed.error);
    return {nullptr, Absence::Refused};
  }
  if (!parsed.settings) {
    return {nullptr, Absence::NotConfigured};
  }
  Settings& settings = *parsed.settings;
  if (IsDefault(settings.topic)) {
    settings.topic = setup.defaultTopic;
  }
  if (IsDefault(settings.clientId)) {
    settings.clientId = setup.defaultClientId;
  }
  std::optional<std::string> password = setup.password;
  // A password given in `setup` wins, and the password file is then not opened, so a bad one does
  // not stop the face.
  if (!password && !settings.passwordFile.empty()) {
    PasswordRead read = ReadPasswordFile(settings.passwordFile);
    if (!read.password) {
      Refuse(read.error);
      return {nullptr, Absence::Refused};
    }
    password = std::move(read.password);
  }
  return {std::make_unique<MqttFace>(model, settings, std::move(password)), Absence::None};
}

std::unique_ptr<MqttFace> OpenConfiguredFace(panel::ReceiverModel& model) {
  const std::string host = ShortHostName();
  return OpenFace(model, {SettingsPath(), "qtr57/" + host, "qtr57-" + host, std::nullopt}).face;
}

}  // namespace mqtt
