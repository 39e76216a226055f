#pragma once

#include <memory>
#include <optional>

#include "device/selector_link.h"
#include "mqtt/open_face.h"

class QCoreApplication;
class QThread;

namespace state {
class ReceiverModel;
class SelectorAccess;
}  // namespace state

namespace app {

class TerminationSignals;

// What a program shows the receivers on beside the MQTT face, and how its event loop runs: the
// panel's window and session bus, or the service's word to the service manager. The parts call
// it at its places in the start; it ends before the parts it shows.
class Front {
 public:
  virtual ~Front() = default;

  // The scan may still run: what can be built meanwhile (the window, whose first frame then
  // shows the scan's result).
  virtual void WhileScanning(state::ReceiverModel& /*model*/) {}
  // The model has started from the selector's lines: served and shown.
  virtual void Serve(state::ReceiverModel& /*model*/) {}
  // The MQTT face was opened at the start (`face` null, and why, when there is none).
  virtual void FaceOpened(mqtt::MqttFace* /*face*/, broker::Absence /*absence*/) {}
  // A termination signal: Run is to return. What runs ends afterwards, by the parts' order.
  virtual void Quit() = 0;
  // SIGHUP, for a program that reloads on it; without, SIGHUP ends it.
  virtual bool Reloads() const { return false; }
  virtual void Reload() {}
  // Runs the event loop until Quit; the exit status.
  virtual int Run() = 0;
};

// The parts every program of the selector is built from, in the one order each builds them; the
// panel adds the display, the session bus and the window (app::Panel), the service its word to
// systemd (app::StationService). Each step uses only what the earlier ones built:
//   BuildModel        the receivers' state, whose link makes the USB bus and scans on a thread of
//                     its own; on any thread, so that the scan runs beside Qt's start
//   BuildApplication  Qt's application object, on the main thread
//   CatchSignals      SIGTERM, SIGINT and SIGHUP held from here on, for the event loop
//   Start             the front's share while the scan runs, the model started from the scan,
//                     the signals given to the event loop, the front served, the MQTT face opened
//   Run               the front's event loop
// The members end in the reverse order. Only the two stops that may outlast their patience are
// made first, and end the process (status 0) when they do: see ~Parts.
class Parts {
 public:
  Parts();
  ~Parts();
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // The model then belongs to `home`, the thread its event loop runs on. `choice` says which
  // FT232R the link may take: by default the one the panel takes.
  void BuildModel(device::SelectorLink::BusSource usb, QThread* home,
                  const device::ChipChoice& choice = {});
  // The same for a selector reached through `access` (a station's).
  void BuildModel(std::unique_ptr<state::SelectorAccess> access, QThread* home);
  void BuildApplication(std::unique_ptr<QCoreApplication> application);
  void CatchSignals();
  // Why no MQTT face was opened, if none was; none is asked for without `face` (a panel that
  // drives a station publishes nothing of its own). `face` was read from its files once, before.
  broker::Absence Start(std::unique_ptr<Front> front, std::optional<mqtt::FaceReading> face);
  int Run();

  // The face in use, or null and why there is none.
  struct Face {
    mqtt::MqttFace* face = nullptr;
    broker::Absence absence = broker::Absence::None;
  };
  // A reload's face: the running one kept as it is when `face` would build the same connection
  // (`kept` true), else closed and opened again from `face`; the model, the link and the chip
  // are untouched. The caller tells the front of a new face.
  struct Reopened {
    Face face;
    bool kept = false;
  };
  // Another client id on the same topic: the old face keeps serving until the new one is
  // subscribed, then takes what reached it and leaves without "offline"; the new one then takes
  // what it held. No command the broker accepted is lost in between.
  Reopened ReopenFace(mqtt::FaceReading face);

  // Built by BuildModel, by the time Start is called.
  state::ReceiverModel& Model();

 private:
  Face OpenFace(mqtt::FaceReading face);
  // The face a reload moves from leaves, and the new one takes the commands it held.
  void EndHandover();

  // In the order of building.
  std::unique_ptr<state::ReceiverModel> m_model;
  std::unique_ptr<QCoreApplication> m_application;
  std::unique_ptr<TerminationSignals> m_signals;
  std::unique_ptr<Front> m_front;
  std::unique_ptr<mqtt::MqttFace> m_face;
  std::unique_ptr<mqtt::MqttFace> m_handingOver;  // until m_face is subscribed
  std::optional<mqtt::ConnectionKey> m_faceKey;   // what m_face's connection was built from
};

}  // namespace app
