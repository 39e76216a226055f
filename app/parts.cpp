#include "app/parts.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/termination_signals.h"
#include "mqtt/mqtt_face.h"
#include "radio/following.h"
#include "state/receiver_model.h"
#include "state/selector_access.h"

namespace app {

namespace {

// The longest the link may take to finish a USB call when the program ends: with the rest of
// the exit, the process is gone within one USB timeout of the request to end.
constexpr std::chrono::milliseconds LINK_PATIENCE_AT_EXIT{400};
// The longest the MQTT face may take to say "offline" and disconnect, at the end or on a reload;
// a broker that does not answer in time is left to publish the will.
constexpr std::chrono::milliseconds MQTT_PATIENCE{250};
// The longest a radio's poll in progress may hold the end: a radio that hangs is let go of.
constexpr std::chrono::milliseconds RADIO_PATIENCE{250};

void EndNow() {
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

Parts::Parts() = default;

Parts::~Parts() {
  // No band change is applied while the program ends.
  const bool radiosEnded = !m_following || m_following->Stop(RADIO_PATIENCE);
  // A connection blocked on the network (a name lookup, a connect) is not waited for.
  const bool faceEnded = !m_face || m_face->Close(MQTT_PATIENCE);
  // Nothing is written at exit. When a USB call in progress outlasts the link's patience, the
  // process ends without it, and the system lets go of the chip as it is.
  if (m_model && !m_model->StopLink(LINK_PATIENCE_AT_EXIT)) {
    EndNow();
  }
  if (!faceEnded || !radiosEnded) {
    EndNow();
  }
}

void Parts::BuildModel(device::SelectorLink::BusSource usb, QThread* home,
                       const device::ChipChoice& choice) {
  m_model = std::make_unique<state::ReceiverModel>(std::move(usb), nullptr, choice);
  m_model->moveToThread(home);
}

void Parts::BuildModel(std::unique_ptr<state::SelectorAccess> access, QThread* home) {
  m_model = std::make_unique<state::ReceiverModel>(std::move(access));
  m_model->moveToThread(home);
}

void Parts::BuildApplication(std::unique_ptr<QCoreApplication> application) {
  m_application = std::move(application);
}

void Parts::CatchSignals() {
  m_signals = std::make_unique<TerminationSignals>();
}

broker::Absence Parts::Start(std::unique_ptr<Front> front, std::optional<mqtt::FaceReading> face) {
  m_front = std::move(front);
  m_front->WhileScanning(*m_model);
  m_model->Start();
  Front& started = *m_front;
  if (started.Reloads()) {
    m_signals->Watch([&started] { started.Quit(); }, [&started] { started.Reload(); });
  } else {
    m_signals->Watch([&started] { started.Quit(); });
  }
  // Everything served is in place before the event loop runs, so no call reaches a part half
  // built.
  m_front->Serve(*m_model);
  if (!face) {
    return broker::Absence::NotConfigured;
  }
  const Face opened = OpenFace(std::move(*face));
  m_front->FaceOpened(opened.face, opened.absence);
  return opened.absence;
}

int Parts::Run() {
  return m_front->Run();
}

Parts::Reopened Parts::ReopenFace(mqtt::FaceReading face) {
  std::optional<mqtt::ConnectionKey> key = mqtt::KeyOf(face);
  if (m_face && key && key == m_faceKey) {
    // Nothing the connection depends on changed: it stays up, and no command is dropped.
    return {{m_face.get(), broker::Absence::None}, true};
  }
  // One that outlasts its patience is let go of by the face itself; the new one starts anyway.
  if (m_face) {
    // The same base topic: the new face publishes "online" on the same availability topic, so
    // the station is never said to be offline in between.
    const bool sameTopic = key && m_faceKey && key->settings.topic == m_faceKey->settings.topic;
    m_face->Close(MQTT_PATIENCE, sameTopic ? mqtt::MqttFace::Leaving::HandingOver
                                           : mqtt::MqttFace::Leaving::Offline);
    m_face.reset();
    m_faceKey.reset();
  }
  return {OpenFace(std::move(face)), false};
}

void Parts::Follow(const radio::FollowingConfig& config) {
  if (config.Any()) {
    m_following = std::make_unique<radio::Following>(*m_model, config);
  }
}

state::ReceiverModel& Parts::Model() {
  return *m_model;
}

Parts::Face Parts::OpenFace(mqtt::FaceReading face) {
  std::optional<mqtt::ConnectionKey> key = mqtt::KeyOf(face);
  mqtt::OpenedFace opened = mqtt::OpenFace(*m_model, std::move(face));
  m_face = std::move(opened.face);
  if (m_face) {
    m_faceKey = std::move(key);
  }
  return {m_face.get(), opened.absence};
}

}  // namespace app
