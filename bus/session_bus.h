#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace bus {

// The session bus, when the session has one: at DBUS_SESSION_BUS_ADDRESS, or else where a
// systemd user session keeps it ($XDG_RUNTIME_DIR/bus). Nothing when there is none or it cannot
// be reached; never starts a bus, as libdbus would on an X display when asked for "the session
// bus" without one.
std::optional<QDBusConnection> ConnectToSessionBus(const QString& connectionName);

}  // namespace bus
