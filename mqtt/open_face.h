#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mqtt/settings.h"

namespace panel {
class ReceiverModel;
}

namespace mqtt {

class MqttFace;

// Where a program's face takes its settings from, and what it fills in.
struct FaceSetup {
  std::string settingsPath;  // mqtt.conf
  std::string defaultTopic;
  std::string defaultClientId;
  // From a service's credential; when set, password_file is not read.
  std::optional<std::string> password;
  // Where the discovery topics published are remembered; empty: StateFolder(). Instances of a
  // program side by side each need their own, or one would clear the other's configs.
  std::string stateFolder;
};

// The face, or why there is none: the file is missing or names no host (NotConfigured), or it,
// the password file, the CA file or the client's set-up was refused, or libmosquitto is missing
// (Refused: one line on standard error said why).
enum class Absence { None, NotConfigured, Refused };

struct OpenedFace {
  using Absence = mqtt::Absence;
  std::unique_ptr<MqttFace> face;
  Absence absence = Absence::None;
};

// What a client of the broker is made with, read as OpenFace reads it: the settings and the
// password, or why there are none (a refusal said in one line on standard error).
struct BrokerSetup {
  std::optional<Settings> settings;
  std::optional<std::string> password;
  Absence absence = Absence::None;
};
BrokerSetup ReadBrokerSetup(const FaceSetup& setup);

OpenedFace OpenFace(panel::ReceiverModel& model, const FaceSetup& setup);
// Whether OpenFace would open a face from `setup` as the files are now, saying why not in the
// same one line, but opening nothing: a program that cannot serve without one learns it before
// it touches USB, and a reload keeps the running face when the new files are unusable.
Absence CheckFace(const FaceSetup& setup);

// The panel's setup: mqtt.conf in the user's configuration folder (SettingsPath()), with the
// defaults "qtr57/<short host name>" and "qtr57-<short host name>".
FaceSetup PanelFaceSetup();

}  // namespace mqtt
