#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include <vector>

#include "bus/bus_interface.h"

namespace bus {

// The panel's one object on the bus. Every message to its path arrives here whole, whatever its
// argument types, so each interface checks them itself and answers a bad call with InvalidArgs
// instead of Qt's "no such method". Serves org.freedesktop.DBus.Properties for its interfaces;
// Qt adds Introspectable and Peer.
class BusObject : public QDBusVirtualObject {
  Q_OBJECT

 public:
  BusObject(const QDBusConnection& connection, const QString& path);
  ~BusObject() override;
  BusObject(const BusObject&) = delete;
  BusObject& operator=(const BusObject&) = delete;

  // Puts the object on its path; false when the path is taken on this connection.
  bool Register();
  // Serves `served` from now on, until Remove.
  void Add(BusInterface& served);
  void Remove(const BusInterface& served);
  // Sends org.freedesktop.DBus.Properties.PropertiesChanged for `interfaceName`.
  void EmitPropertiesChanged(const QString& interfaceName, const QVariantMap& changed);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusMessage PropertiesCall(const QDBusMessage& call) const;
  // The interface named, or every one for an empty name.
  std::vector<BusInterface*> Named(const QString& interfaceName) const;

  QDBusConnection m_connection;
  QString m_path;
  std::vector<BusInterface*> m_interfaces;
  bool m_registered = false;
};

}  // namespace bus
