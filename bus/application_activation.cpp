/*
 * Answers calls to the desktop's application interface on the panel's object. Call picks the
 * answer by member name alone, and of the three methods it declares only Activate goes on to run
 * the callback. The callback runs inside the call, so the caller gets its reply only once the
 * callback has returned.
 */
#include "bus/application_activation.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QtGlobal>

#include <utility>

#include "bus/bus_arguments.h"
#include "bus/bus_names.h"

namespace bus {

namespace {

const char* const TOKEN_VARIABLE = "XDG_ACTIVATION_TOKEN";

// The launcher's activation token, when platform_data carries one as a string.
QString ActivationToken(const QVariantMap& platformData) {
  // A missing key gives an invalid QVariant, and a number keeps its own type: both fail the type
  // test and count as no token, where toString alone would turn 5 into "5".
  const QVariant token = platformData.value(QStringLiteral("activation-token"));
  return token.metaType() == QMetaType::fromType<QString>() ? token.toString() : QString();
}

}  // namespace

ApplicationActivation::ApplicationActivation(std::function<void()> activate)
    : m_activate(std::move(activate)) {}

QString ApplicationActivation::Name() const {
  return QLatin1String(APPLICATION_INTERFACE);
}

QString ApplicationActivation::IntrospectionXml() const {
  return QStringLiteral(
             "  <interface name=\"%1\">\n"
             "    <method name=\"Activate\">\n"
             "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
             "    </method>\n"
             "    <method name=\"Open\">\n"
             "      <arg name=\"uris\" type=\"as\" direction=\"in\"/>\n"
             "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
             "    </method>\n"
             "    <method name=\"ActivateAction\">\n"
             "      <arg name=\"action_name\" type=\"s\" direction=\"in\"/>\n"
             "      <arg name=\"parameter\" type=\"av\" direction=\"in\"/>\n"
             "      <arg name=\"platform_data\" type=\"a{sv}\" direction=\"in\"/>\n"
             "    </method>\n"
             "  </interface>\n")
      .arg(Name());
}

std::optional<QDBusMessage> ApplicationActivation::Call(const QDBusMessage& call) {
  const QString member = call.member();
  if (member == QLatin1String("Open")) {
    return call.createErrorReply(QDBusError::NotSupported,
                                 QStringLiteral("the panel opens no files"));
  }
  if (member == QLatin1String("ActivateAction")) {
    return call.createErrorReply(QDBusError::NotSupported,
                                 QStringLiteral("the panel has no actions"));
  }
  if (member != QLatin1String("Activate")) {
    return std::nullopt;
  }
  // Once this passes there is exactly one argument, a map, so at(0) below is in range and the cast
  // fits.
  if (const QString wrong = WrongArguments(call, QStringLiteral("a{sv}")); !wrong.isEmpty()) {
    return call.createErrorReply(QDBusError::InvalidArgs, wrong);
  }
  const QString token = ActivationToken(qdbus_cast<QVariantMap>(call.arguments().at(0)));
  if (!token.isEmpty()) {
    // The environment belongs to the whole process, so the token must be used before the callback
    // returns; work it puts off finds the variable gone. Without a token the variable is neither
    // set nor cleared.
    qputenv(TOKEN_VARIABLE, token.toUtf8());
  }
  m_activate();
  if (!token.isEmpty()) {
    qunsetenv(TOKEN_VARIABLE);
  }
  return call.createReply();
}

}  // namespace bus
