#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "bus/bus_names.h"
#include "bus/session_bus.h"

class QThread;

namespace state {
class ReceiverModel;
}

namespace bus {

class BusFace;
class BusObject;

// The panel on the session bus: one panel per session, and scripts drive the receivers the
// window shows. The object is on the bus before the name is claimed, and everything it serves
// is in place before the event loop runs, so no call ever reaches a panel half built. Without a
// session bus the panel runs on its own, as it always did.
class PanelBus {
 public:
  static constexpr const char* CONNECTION_NAME = "qtr57_panel";

  // Puts the panel's object on `connection`, serving nothing yet. The calling thread serves it
  // and must destroy it, unless handed to another with MoveTo.
  explicit PanelBus(const QString& appId, std::optional<QDBusConnection> connection =
                                              ConnectToSessionBus(CONNECTION_NAME));
  // The same, at the names given (a station's panel).
  PanelBus(BusNames names, std::optional<QDBusConnection> connection);
  // Leaves the bus, and so gives the name back.
  ~PanelBus();
  PanelBus(const PanelBus&) = delete;
  PanelBus& operator=(const PanelBus&) = delete;

  // Hands the object to `thread`, which from then on serves it and must destroy it. Call on the
  // thread that built this, before the claim.
  void MoveTo(QThread* thread);

  // What claiming the panel's name came to.
  enum class Claim {
    ThisPanel,      // the name is this panel's, or there is no session bus to claim it on
    RunningRaised,  // another panel has it and came to the front: nothing more to do
    RunningSilent,  // another process has it and raised no window: an error or no answer
  };
  // Claims the panel's name. When another process has it, asks that one to come to the front and
  // says so in one line on `messages`. Call before any USB call, so that a second panel never
  // touches the selector.
  Claim ClaimOrRaiseRunning(std::FILE* messages = stderr);
  // Serves the receivers, and Activate by calling `raise`, until the face returned ends; nothing
  // when the name is not this panel's. The model must be started and outlive the face, which
  // must end before this object.
  std::unique_ptr<BusFace> Serve(state::ReceiverModel& model, std::function<void()> raise);

 private:
  BusNames m_names;
  std::optional<QDBusConnection> m_connection;
  std::unique_ptr<BusObject> m_object;
  bool m_owned = false;
};

}  // namespace bus
