#include "app/parts.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/termination_signals.h"
#include "mqtt/mqtt_face.h"
#include "panel/receiver_model.h"
#include "panel/selector_access.h"

namespace app {

namespace {

// The longest the link may take to finish a USB call when the program ends: with the rest of
// the exit, the process is gone within one USB timeout of the request to end.
constexpr std::chrono::milliseconds LINK_PATIENCE_AT_EXIT{400};
// The longest the MQTT face may take to say "offline" and disconnect, at the end or on a reload;
// a broker that does not answer in time is left to publish the will.
constexpr std::chrono::milliseconds MQTT_PATIENCE{250};

void EndNow() {
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

Parts::Parts() = default;

Parts::~Parts() {
  // A connection blocked on the network (a name lookup, a connect) is not waited for.
  const bool faceEnded = !m_face || m_face->Close(MQTT_PATIENCE);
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
  m_model = std::make_unique<panel::ReceiverModel>(std::move(usb), nullptr, choice);
  m_model->moveToThread(home);
}

void Parts::BuildModel(std::unique_ptr<panel::SelectorAccess> access, QThread* home) {
  m_model = std::make_unique<panel::ReceiverModel>(std::move(access));
  m_model->moveToThread(home);
}

void Parts::BuildApplication(std::unique_ptr<QCoreApplication> application) {
  m_application = std::move(application);
}

void Parts::CatchSignals() {
  m_signals = std::make_unique<TerminationSignals>();
}

mqtt::Absence Parts::Start(std::unique_ptr<Front> front,
                           const std::optional<mqtt::FaceSetup>& face) {
  m_front = std::move(front);
  m_front->WhileScanning(*m_model);
  m_model->Start();
  Front& started = *m_front;
  if (started.Reloads()) {
    m_signals->Watch([&started] { started.End(); }, [&started] { started.Reload(); });
  } else {
    m_signals->Watch([&started] { started.End(); });
  }
  // Everything served is in place before the event loop runs, so no call reaches a part half
  // built.
  m_front->Serve(*m_model);
  return face ? OpenFace(*face) : mqtt::Absence::NotConfigured;
}

int Parts::Run() {
  return m_front->Run();
}

mqtt::Absence Parts::ReopenFace(const mqtt::FaceSetup& face) {
  // One that outlasts its patience is let go of by the face itself; the new one starts anyway.
  if (m_face) {
    m_face->Close(MQTT_PATIENCE);
    m_face.reset();
  }
  return OpenFace(face);
}

panel::ReceiverModel& Parts::Model() {
  return *m_model;
}

mqtt::Absence Parts::OpenFace(const mqtt::FaceSetup& face) {
  mqtt::OpenedFace opened = mqtt::OpenFace(*m_model, face);
  m_face = std::move(opened.face);
  m_front->FaceOpened(m_face.get(), opened.absence);
  return opened.absence;
}

}  // namespace app
