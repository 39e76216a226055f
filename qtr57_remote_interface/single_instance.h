#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "qtr57_remote_interface/bus_names.h"

namespace app {

enum class NameClaim {
  Owned,    // this process has the name
  Taken,    // another process has it
  Refused,  // the bus said no, or did not answer
};

// Asks for `name` without queueing for it: a panel that finds another one running ends, and
// must not take the name over later when the first one closes.
NameClaim ClaimName(const QDBusConnection& connection, const QString& name);

// Activate's platform_data from the environment the launcher gave this process: its activation
// token (Wayland) and startup id (X11), each only when set.
QVariantMap PlatformDataFromEnvironment();

// Asks the panel that owns `names.service` to come to the front, handing it `platformData`, and
// returns the one line that tells the user so. Nothing when no process owns the name any more.
std::optional<QString> RaiseRunningPanel(const QDBusConnection& connection, const BusNames& names,
                                         const QVariantMap& platformData);

}  // namespace app
