#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>

#include "qtr57_remote_interface/bus_names.h"
#include "qtr57_remote_interface/session_bus.h"

class QThread;
class QWidget;

namespace ui {
class ReceiverModel;
}

namespace app {

class ApplicationActivation;
class BusObject;
class SelectorBusService;

// The panel on the session bus: one panel per session, and scripts drive the receivers the
// window shows. The object is on the bus before the name is claimed, and everything it serves
// is in place before the event loop runs, so no call ever reaches a panel half built. Without a
// session bus the panel runs on its own, as it always did.
class PanelBus {
 public:
  static constexpr const char* CONNECTION_NAME = "qtr57_panel";

  // Puts the panel's object on `connection`, serving nothing yet. Calls reach it on the thread
  // `home` (by default the caller's), which must be the one that later serves and destroys it:
  // the bus may be joined on another thread while Qt starts.
  explicit PanelBus(
      const QString& appId,
      std::optional<QDBusConnection> connection = ConnectToSessionBus(CONNECTION_NAME),
      QThread* home = nullptr);
  // Leaves the bus, and so gives the name back.
  ~PanelBus();
  PanelBus(const PanelBus&) = delete;
  PanelBus& operator=(const PanelBus&) = delete;

  // Claims the panel's name. When another panel has it, asks that one to come to the front, says
  // so in one line on `messages` and returns false: this process has nothing to do. Call before
  // any USB call, so that a second panel never touches the selector.
  bool ClaimOrRaiseRunning(std::FILE* messages = stderr);
  // Serves the receivers and the window from now on, when the name is ours. Starts the model.
  void Serve(ui::ReceiverModel& model, QWidget& window);

 private:
  BusNames m_names;
  std::optional<QDBusConnection> m_connection;
  std::unique_ptr<BusObject> m_object;
  bool m_owned = false;
  std::unique_ptr<ApplicationActivation> m_activation;
  std::unique_ptr<SelectorBusService> m_selector;
};

}  // namespace app
