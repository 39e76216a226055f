#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "bus/bus_interface.h"
#include "state/next_turn.h"

namespace state {
class ReceiverModel;
}

namespace bus {

class BusObject;

// The receivers on the session bus, as "<id>.Selector1": SetRxManual, SetRxNoSelect and
// SetRxChannel, each exactly one change of the model the window shows, and read-only properties
// saying what the model holds (the channels' names among them). Every change, from a script, a
// click or the network, reaches the bus in a PropertiesChanged, because the properties follow the
// model's signals, not the calls. The signal goes out once the event loop turns: changes that come
// faster than that (a flood of calls) share one signal with the latest values, so a flood costs no
// signal per call.
class SelectorInterface : public QObject, public BusInterface {
  Q_OBJECT

 public:
  // Serves the started model on `object` until destroyed. The model must outlive it.
  SelectorInterface(state::ReceiverModel& model, BusObject& object, const QString& interfaceName);
  ~SelectorInterface() override;
  SelectorInterface(const SelectorInterface&) = delete;
  SelectorInterface& operator=(const SelectorInterface&) = delete;

  QString Name() const override { return m_name; }
  QString IntrospectionXml() const override;
  QVariantMap Properties() const override;
  std::optional<QDBusMessage> Call(const QDBusMessage& call) override;

 private:
  // Follow(receiver): following turned on again, or an error when no radio is configured.
  QDBusMessage CallFollow(const QDBusMessage& call);
  // The one way a change reaches the bus: what differs from the values last sent, in one
  // signal, or nothing.
  void Publish();

  state::ReceiverModel& m_model;
  BusObject& m_object;
  QString m_name;
  QVariantMap m_sent;
  // Publishes once the event loop turns, however many changes come before.
  state::NextTurn m_publish{this, [this] { Publish(); }};
};

}  // namespace bus
