/*
 * Finds the address of the session bus and opens a named connection to it. An address from the
 * environment is used as it stands; otherwise the socket in the runtime directory is made into
 * one, if it exists. Failure gives an empty result.
 */
#include "bus/session_bus.h"

#include <QFileInfo>
#include <QtGlobal>

namespace bus {

namespace {

// A value in a D-Bus address: bytes other than these are written as %XX.
QString EscapedAddressValue(const QString& value) {
  static const QByteArray PLAIN =
      "-_/.\\*0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  QString escaped;
  for (const char byte : value.toUtf8()) {
    if (PLAIN.contains(byte)) {
      escaped += QLatin1Char(byte);
    } else {
      // The first percent sign stays and %1 is replaced, so a space (0x20) becomes "%20". The cast
      // keeps bytes above 0x7F from turning negative where char is signed.
      escaped += QStringLiteral("%%1").arg(static_cast<uchar>(byte), 2, 16, QLatin1Char('0'));
    }
  }
  return escaped;
}

QString SessionBusAddress() {
  if (QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); !address.isEmpty()) {
    return address;
  }
  const QString runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtimeDirectory.isEmpty()) {
    return {};
  }
  const QString socket = runtimeDirectory + QStringLiteral("/bus");
  return QFileInfo::exists(socket) ? QStringLiteral("unix:path=") + EscapedAddressValue(socket)
                                   : QString();
}

}  // namespace

std::optional<QDBusConnection> ConnectToSessionBus(const QString& connectionName) {
  const QString address = SessionBusAddress();
  if (address.isEmpty()) {
    return std::nullopt;
  }
  QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName);
  if (!connection.isConnected()) {
    // Qt keeps even a failed connection under its name; dropping it frees the name for another
    // try.
    QDBusConnection::disconnectFromBus(connectionName);
    return std::nullopt;
  }
  return connection;
}

}  // namespace bus
