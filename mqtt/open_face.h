#pragma once

#include <memory>
#include <optional>
#include <string>

#include "broker/broker_setup.h"
#include "mqtt/mqtt_face.h"

namespace state {
class ReceiverModel;
}

namespace mqtt {

// Where a program's face takes its broker from, and what the face adds.
struct FaceSetup {
  broker::SettingsSource broker;
  // Where the discovery topics published are remembered; empty: StateFolder(). Instances of a
  // program side by side each need their own, or one would clear the other's configs.
  std::string stateFolder;
  // The program the broker serves through the face, as a refusal names it.
  std::string client = "the panel";
};

// A face's files as read once: the broker's account, or why there is none, and the face's tuning.
struct FaceReading {
  broker::BrokerSetup broker;
  FaceTuning tuning;
};
FaceReading ReadFace(const FaceSetup& setup);

// Everything a face's connection is built from, the CA file by its contents: two readings with
// the same key make the same connection, so a reload between them need not touch it.
struct ConnectionKey {
  broker::Settings settings;
  std::optional<std::string> password;
  std::optional<std::string> caText;  // none: no CA file, or it could not be read again
  std::string stateFolder;
  std::string client;

  bool operator==(const ConnectionKey&) const = default;
};
// None without an account.
std::optional<ConnectionKey> KeyOf(const FaceReading& reading);

// The face, or why there is none: the files gave no account (see broker::Absence), or the
// client's set-up was refused, or libmosquitto is missing (Refused: one line said why).
struct OpenedFace {
  std::unique_ptr<MqttFace> face;
  broker::Absence absence = broker::Absence::None;
};

OpenedFace OpenFace(state::ReceiverModel& model, FaceReading reading);
// Reads the files, then opens.
OpenedFace OpenFace(state::ReceiverModel& model, const FaceSetup& setup);
// Whether OpenFace would open a face from `setup` as the files are now, saying why not in the
// same one line, but opening nothing.
broker::Absence CheckFace(const FaceSetup& setup);

// The panel's setup: broker::PanelSettingsSource(), the discovery memory in StateFolder().
FaceSetup PanelFaceSetup();

}  // namespace mqtt
