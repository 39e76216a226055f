#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace bus {

// One interface served on the panel's bus object: its methods, its properties, all read-only,
// and its part of the introspection data. The object hands it the calls made to it.
class BusInterface {
 public:
  virtual ~BusInterface() = default;

  virtual QString Name() const = 0;
  // Its <interface> element.
  virtual QString IntrospectionXml() const = 0;
  // Every property, with the value it has now.
  virtual QVariantMap Properties() const = 0;
  // The reply, or error reply, to a call of one of its methods; nothing when it has no method
  // of that name.
  virtual std::optional<QDBusMessage> Call(const QDBusMessage& call) = 0;
};

}  // namespace bus
