#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "bus/bus_names.h"

namespace bus {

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

// How long a panel started while another runs waits for that one to answer Activate.
inline constexpr int ACTIVATE_TIMEOUT_MS = 5000;

// What asking the running panel to come to the front came to: the one line that tells the user,
// and whether it came (an error or no answer within ACTIVATE_TIMEOUT_MS is no).
struct RaiseOutcome {
  QString line;
  bool raised = false;
};

// Asks the panel that owns `names.service` to come to the front, handing it `platformData`.
// Nothing when no process owns the name any more.
std::optional<RaiseOutcome> RaiseRunningPanel(const QDBusConnection& connection,
                                              const BusNames& names,
                                              const QVariantMap& platformData);

}  // namespace bus
