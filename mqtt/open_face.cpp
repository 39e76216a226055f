/*
 * Turns a face's setup into a running MQTT face in two steps: read the files into a reading, then
 * open from that reading alone. KeyOf reduces the same reading to a comparable value, so a caller
 * can weigh two readings without opening either. A missing account travels through as an absence
 * code, which becomes the result in place of a face.
 */
#include "mqtt/open_face.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "mqtt/mqtt_face.h"

namespace mqtt {

FaceReading ReadFace(const FaceSetup& setup) {
  FaceTuning tuning;
  tuning.stateFolder = setup.stateFolder;
  tuning.client = setup.client;
  return {broker::ReadBrokerSetup(setup.broker), std::move(tuning)};
}

std::optional<ConnectionKey> KeyOf(const FaceReading& reading) {
  const auto& account = reading.broker.account;
  if (!account) {
    return std::nullopt;
  }
  // The fields are filled by position, in the order ConnectionKey declares them; caText starts as
  // none.
  ConnectionKey key{account->settings, account->password, std::nullopt, reading.tuning.stateFolder,
                    reading.tuning.client};
  if (account->caFile.Valid()) {
    // Read where it stands, not from the file's offset: the TLS library opens it anew.
    std::string text(broker::LARGEST_FILE + 1, '\0');
    std::size_t got = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from `got`.
    while (got < text.size()) {
      const ssize_t n = pread(account->caFile.Fd(), text.data() + got, text.size() - got,
                              static_cast<off_t>(got));
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // Without this cut, the unread rest of the buffer would count as CA text in comparisons.
    text.resize(got);
    key.caText = std::move(text);
  }
  return key;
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
