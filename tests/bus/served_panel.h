#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

#include "bus/bus_face.h"
#include "bus/bus_names.h"
#include "bus/panel_bus.h"
#include "state/receiver_model.h"

namespace device::testing {
class FakeUsbBus;
}

namespace bus_testing {

// Every PropertiesChanged a script's connection received, rendered as "<interface> <Render>".
class SignalRecorder : public QObject {
  Q_OBJECT

 public:
  QStringList received;

 public slots:
  void Record(const QString& interfaceName, const QVariantMap& changed,
              const QStringList& invalidated);
};

// The panel as the program assembles it, on the test's own session bus: a model on a fake USB
// bus with one FT232R (or none), served under the application id, and a script's connection to
// it that records every PropertiesChanged.
class ServedPanel {
 public:
  explicit ServedPanel(bool withSelector = true);
  ~ServedPanel();
  ServedPanel(const ServedPanel&) = delete;
  ServedPanel& operator=(const ServedPanel&) = delete;

  device::testing::FakeUsbBus& Usb() { return *m_usb; }
  state::ReceiverModel& Model() { return *m_model; }
  const bus::BusNames& Names() const { return m_names; }
  QDBusConnection& Script() { return m_script; }
  // Whether the panel got the application's name on the bus.
  bool Claimed() const { return m_claimed; }
  // How often Activate asked the panel to come to the front.
  int Raised() const { return m_raised; }

  // A call as a script makes it: to the panel's name and path, Selector1 unless told otherwise.
  // Waits for the reply while the panel answers.
  QDBusMessage Call(const QString& member, const QVariantList& arguments = {},
                    const QString& interfaceName = {});
  // "SetRxChannel 1 3": the method and its arguments, each sent as a byte.
  QDBusMessage CallText(const QString& text);
  // Every property, through Properties.GetAll.
  QVariantMap ReadProperties();
  // Every PropertiesChanged received so far, as "<interface> <rendered changes>".
  const QStringList& Signals() const { return m_recorder.received; }

 private:
  bus::BusNames m_names;
  device::testing::FakeUsbBus* m_usb = nullptr;  // owned by the model
  std::unique_ptr<state::ReceiverModel> m_model;
  std::unique_ptr<bus::PanelBus> m_bus;
  bool m_claimed = false;
  int m_raised = 0;
  std::unique_ptr<bus::BusFace> m_face;
  QString m_scriptName;
  QDBusConnection m_script;
  SignalRecorder m_recorder;
};

}  // namespace bus_testing
