#include "mqtt/open_face.h"

#include <utility>

#include "mqtt/mqtt_face.h"

namespace mqtt {

FaceReading ReadFace(const FaceSetup& setup) {
  FaceTuning tuning;
  tuning.stateFolder = setup.stateFolder;
  tuning.client = setup.client;
  return {broker::ReadBrokerSetup(setup.broker), std::move(tuning)};
}

OpenedFace OpenFace(state::ReceiverModel& model, FaceReading reading) {
  if (!reading.broker.account) {
    return {nullptr, reading.broker.absence};
  }
  auto face = std::make_unique<MqttFace>(model, std::move(*reading.broker.account), reading.tuning);
  if (!face->Started()) {
    return {nullptr, broker::Absence::Refused};
  }
  return {std::move(face), broker::Absence::None};
}

OpenedFace OpenFace(state::ReceiverModel& model, const FaceSetup& setup) {
  return OpenFace(model, ReadFace(setup));
}

broker::Absence CheckFace(const FaceSetup& setup) {
  return broker::ReadBrokerSetup(setup.broker).absence;
}

FaceSetup PanelFaceSetup() {
  return {broker::PanelSettingsSource(), {}, "the panel"};
}

}  // namespace mqtt
