#pragma once

#include <memory>
#include <optional>
#include <string>

namespace panel {
class ReceiverModel;
}

namespace mqtt {

class MqttFace;

// What the MQTT face is opened from: mqtt.conf at `settingsPath`, the base topic and client id
// that hold when the file sets none, and a password that, when given, is used instead of the
// file's password_file.
struct FaceSetup {
  std::string settingsPath;
  std::string defaultTopic;
  std::string defaultClientId;
  std::optional<std::string> password;
};

// Why no face was opened: the file is missing or sets no host, or the file or the password was
// refused (said in one line on standard error).
enum class Absence { None, NotConfigured, Refused };

struct OpenedFace {
  std::unique_ptr<MqttFace> face;
  Absence absence = Absence::None;
};

// The MQTT face as `setup` says; no face, and why, when the file names no broker or is refused.
OpenedFace OpenFace(panel::ReceiverModel& model, const FaceSetup& setup);

// The panel's face: mqtt.conf in the user's configuration folder, the topic and client id named
// after the host; nothing when there is none.
std::unique_ptr<MqttFace> OpenConfiguredFace(panel::ReceiverModel& model);

}  // namespace mqtt
