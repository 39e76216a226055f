#include "mqtt/configured_face.h"

#include <cstdio>
#include <optional>
#include <string>

#include "mqtt/mqtt_face.h"
#include "mqtt/password_file.h"
#include "mqtt/settings_file.h"
#include "program.h"

namespace mqtt {

std::unique_ptr<MqttFace> OpenConfiguredFace(panel::ReceiverModel& model) {
  const std::optional<Settings> settings = LoadSettings(SettingsPath());
  if (!settings) {
    return nullptr;
  }
  std::optional<std::string> password;
  if (!settings->passwordFile.empty()) {
    PasswordRead read = ReadPasswordFile(settings->passwordFile);
    if (!read.password) {
      std::fprintf(stderr, "%s: %s; MQTT stays off\n", QTR57_PROGRAM_NAME, read.error.c_str());
      return nullptr;
    }
    password = std::move(read.password);
  }
  return std::make_unique<MqttFace>(model, *settings, std::move(password));
}

}  // namespace mqtt
