/*
 * Routes the messages that arrive at one object path to the interfaces added to it. A call to the
 * Properties interface is answered here, from the property maps of those interfaces; another call
 * is offered to the interfaces of the name it carries, in the order they were added, until one
 * gives a reply. What nobody answers goes back to Qt as not handled. The list holds plain
 * pointers, so an interface must be removed before it is destroyed.
 */
#include "bus/bus_object.h"

#include <QDBusError>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>

#include "bus/bus_arguments.h"

namespace bus {

namespace {

const QString PROPERTIES_INTERFACE = QStringLiteral("org.freedesktop.DBus.Properties");

QDBusMessage NoSuchMethod(const QDBusMessage& call, const QString& interfaceName) {
  return call.createErrorReply(
      QDBusError::UnknownMethod,
      QStringLiteral("no method %1 in interface %2").arg(call.member(), interfaceName));
}

}  // namespace

BusObject::BusObject(const QDBusConnection& connection, const QString& path)
    : m_connection(connection), m_path(path) {}

BusObject::~BusObject() {
  // Only a path this object took itself is given up: after a failed Register the path may belong
  // to another object, which must stay on it.
  if (m_registered) {
    m_connection.unregisterObject(m_path);
  }
}

bool BusObject::Register() {
  m_registered = m_connection.registerVirtualObject(m_path, this);
  return m_registered;
}

void BusObject::Add(BusInterface& served) {
  m_interfaces.push_back(&served);
}

void BusObject::Remove(const BusInterface& served) {
  // Compares addresses, so removing an interface that was never added changes nothing.
  std::erase(m_interfaces, &served);
}

void BusObject::EmitPropertiesChanged(const QString& interfaceName, const QVariantMap& changed) {
  QDBusMessage signal =
      QDBusMessage::createSignal(m_path, PROPERTIES_INTERFACE, QStringLiteral("PropertiesChanged"));
  // The last argument names properties that changed without their value being sent; it is empty
  // because `changed` carries each new value.
  signal << interfaceName << changed << QStringList();
  m_connection.send(signal);
}

QString BusObject::introspect(const QString& /*path*/) const {
  QString xml;
  for (const BusInterface* served : m_interfaces) {
    // Qt puts this text inside the node element it writes itself, so each interface gives a whole
    // interface element and no document around it.
    xml += served->IntrospectionXml();
  }
  return xml;
}

bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) {
    return false;
  }
  std::optional<QDBusMessage> reply;
  if (message.interface() == PROPERTIES_INTERFACE) {
    reply = PropertiesCall(message);
  } else {
    // D-Bus lets a caller leave the interface out; Named then gives them all, and the first that
    // knows the method answers.
    const std::vector<BusInterface*> served = Named(message.interface());
    for (BusInterface* candidate : served) {
      reply = candidate->Call(message);
      if (reply) {
        break;
      }
    }
    // The error is only for an interface that is served here but lacks the method. A call that
    // names no interface is left to Qt, which can still answer a bare Introspect.
    if (!reply && !message.interface().isEmpty() && !served.empty()) {
      reply = NoSuchMethod(message, message.interface());
    }
  }
  // Introspect, and interfaces this object does not serve: Qt answers.
  if (!reply) {
    return false;
  }
  // A caller may say that it wants no reply; by now its call has been carried out all the same.
  if (message.isReplyRequired()) {
    connection.send(*reply);
  }
  return true;
}

QDBusMessage BusObject::PropertiesCall(const QDBusMessage& call) const {
  const QString member = call.member();
  // The signature also tells whether the member exists: an empty one marks a method that
  // Properties does not have.
  const QString signature = member == QLatin1String("Get")      ? QStringLiteral("ss")
                            : member == QLatin1String("GetAll") ? QStringLiteral("s")
                            : member == QLatin1String("Set")    ? QStringLiteral("ssv")
                                                                : QString();
  if (signature.isEmpty()) {
    return NoSuchMethod(call, PROPERTIES_INTERFACE);
  }
  if (const QString wrong = WrongArguments(call, signature); !wrong.isEmpty()) {
    return call.createErrorReply(QDBusError::InvalidArgs, wrong);
  }

  const QVariantList arguments = call.arguments();
  const QString interfaceName = arguments.at(0).toString();
  const std::vector<BusInterface*> served = Named(interfaceName);
  if (served.empty()) {
    return call.createErrorReply(
        QDBusError::UnknownInterface,
        QStringLiteral("no interface %1 at %2").arg(interfaceName, m_path));
  }
  QVariantMap properties;
  // An empty interface name selects every interface, so the map then merges all their properties;
  // where two share a key, the one added later wins.
  for (const BusInterface* one : served) {
    properties.insert(one->Properties());
  }
  if (member == QLatin1String("GetAll")) {
    return call.createReply(QVariant::fromValue(properties));
  }

  const QString property = arguments.at(1).toString();
  if (!properties.contains(property)) {
    return call.createErrorReply(
        QDBusError::UnknownProperty,
        QStringLiteral("no property %1 in interface %2").arg(property, interfaceName));
  }
  if (member == QLatin1String("Get")) {
    // Get must answer with a variant; without the QDBusVariant the reply would carry the value's
    // own type, such as a bare byte.
    return call.createReply(QVariant::fromValue(QDBusVariant(properties.value(property))));
  }
  // Only Set comes this far. Its new value is not looked at, because every known property refuses
  // it.
  return call.createErrorReply(QDBusError::PropertyReadOnly,
                               QStringLiteral("%1 is read-only").arg(property));
}

std::vector<BusInterface*> BusObject::Named(const QString& interfaceName) const {
  if (interfaceName.isEmpty()) {
    return m_interfaces;
  }
  std::vector<BusInterface*> named;
  std::copy_if(m_interfaces.begin(), m_interfaces.end(), std::back_inserter(named),
               [&](const BusInterface* served) { return served->Name() == interfaceName; });
  return named;
}

}  // namespace bus
