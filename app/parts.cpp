#include "app/parts.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/termination_signals.h"
#include "mqtt/mqtt_face.h"
#include "state/receiver_model.h"
#include "state/selector_access.h"
#include "state/usb_access.h"

namespace app {

namespace {

// The longest the link may take to finish a USB call when the program ends: with the rest of
// the exit, the process is gone within one USB timeout of the request to end.
constexpr std::chrono::milliseconds LINK_PATIENCE_AT_EXIT{400};
// The longest the MQTT face may take to say "offline" and disconnect, at the end or on a reload;
// a broker that does not answer in time is left to publish the will.
constexpr std::chrono::milliseconds MQTT_PATIENCE{250};
// The longest a reload's old face serves beside a new one that is not yet subscribed (a broker
// slow to answer, or one the new settings cannot reach).
constexpr std::chrono::milliseconds HANDOVER_BOUND{5000};

void EndNow() {
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

Parts::Parts() = default;

Parts::~Parts() {
  // A connection blocked on the network (a name lookup, a connect) is not waited for. A face
  // still handing over leaves quietly: the one it hands over to says "offline".
  const bool handedOver =
      !m_handingOver || m_handingOver->Close(MQTT_PATIENCE, mqtt::MqttFace::Leaving::HandingOver);
  const bool faceEnded = (!m_face || m_face->Close(MQTT_PATIENCE)) && handedOver;
  // Nothing is written at exit. When a USB call in progress outlasts the link's patience, the
  // process ends without it, and the system lets go of the chip as it is.
  if (m_model && !m_model->StopLink(LINK_PATIENCE_AT_EXIT)) {
    EndNow();
  }
  if (!faceEnded) {
    EndNow();
  }
}

void Parts::BuildModel(device::SelectorLink::BusSource usb, QThread* home,
                       const device::ChipChoice& choice) {
  m_model = std::make_unique<state::ReceiverModel>(
      std::make_unique<state::UsbAccess>(std::move(usb), choice));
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
  if (m_handingOver) {
    const std::string& serving = m_handingOver->ClientId();
    if (key && key->settings.topic == m_faceKey->settings.topic &&
        key->settings.clientId != serving) {
      // The face the last reload opened is not subscribed yet, and all it received reached the
      // face still serving too: it goes, and the face still serving hands over to the new one.
      m_face->Close(MQTT_PATIENCE, mqtt::MqttFace::Leaving::Quietly);
      m_face = std::move(m_handingOver);
    } else {
      EndHandover();
    }
  }
  // One that outlasts its patience is let go of by the face itself; the new one starts anyway.
  if (m_face) {
    // The same base topic: the new face publishes "online" on the same availability topic, so
    // the station is never said to be offline in between.
    const bool sameTopic = key && m_faceKey && key->settings.topic == m_faceKey->settings.topic;
    // A broker serves one connection per client id: with the same one, the old face must go
    // first.
    if (sameTopic && key->settings.clientId != m_face->ClientId()) {
      m_handingOver = std::move(m_face);
    } else {
      m_face->Close(MQTT_PATIENCE, sameTopic ? mqtt::MqttFace::Leaving::HandingOver
                                             : mqtt::MqttFace::Leaving::Offline);
      m_face.reset();
    }
    m_faceKey.reset();
  }
  const Face opened = OpenFace(std::move(face));
  if (m_handingOver && opened.face) {
    opened.face->Hold();
    QObject::connect(opened.face, &mqtt::MqttFace::Subscribed, opened.face,
                     [this] { EndHandover(); });
    QTimer::singleShot(HANDOVER_BOUND, opened.face, [this] { EndHandover(); });
  } else if (m_handingOver) {
    // No face to hand over to: the station is gone from the broker, and says so.
    m_handingOver->Close(MQTT_PATIENCE);
    m_handingOver.reset();
  }
  return {opened, false};
}

void Parts::EndHandover() {
  if (!m_handingOver) {
    return;
  }
  m_handingOver->Close(MQTT_PATIENCE, mqtt::MqttFace::Leaving::HandingOver);
  m_handingOver.reset();
  if (m_face) {
    m_face->Release();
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
