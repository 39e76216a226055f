/*
 * Puts the panel on the session bus, settles which process owns its name and attaches what other
 * processes may call. The constructor registers the object, ClaimOrRaiseRunning decides whether
 * this process goes on, and Serve adds the services only if that claim succeeded. Once
 * constructed, the connection and the object are both present or both absent.
 */
#include "qtr57_remote_interface/panel_bus.h"

#include <QThread>
#include <QWidget>

#include <utility>

#include "qtr57_remote_interface/application_activation.h"
#include "qtr57_remote_interface/bus_object.h"
#include "qtr57_remote_interface/selector_bus_service.h"
#include "qtr57_remote_interface/single_instance.h"

namespace app {

PanelBus::PanelBus(const QString& appId, std::optional<QDBusConnection> connection, QThread* home)
    : m_names(BusNames::For(appId)), m_connection(std::move(connection)) {
  if (!m_connection) {
    return;
  }
  m_object = std::make_unique<BusObject>(*m_connection, m_names.path);
  // Before it is on the bus, so that no call is ever delivered to a thread that does not serve.
  if (home != nullptr) {
    m_object->moveToThread(home);
  }
  // A failed registration is treated like a missing bus: the panel still starts, but serves
  // nothing.
  if (!m_object->Register()) {
    m_object.reset();
    QDBusConnection::disconnectFromBus(m_connection->name());
    m_connection.reset();
  }
}

PanelBus::~PanelBus() {
  // The selector service was built on the object, so it goes first; the object in turn goes before
  // its connection is closed.
  m_selector.reset();
  if (m_activation) {
    m_object->Remove(*m_activation);
  }
  m_object.reset();
  if (m_connection) {
    QDBusConnection::disconnectFromBus(m_connection->name());
  }
}

bool PanelBus::ClaimOrRaiseRunning(std::FILE* messages) {
  if (!m_connection) {
    return true;
  }
  // A panel that ends just as this one starts gives the name back: claim it again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Refused lets the panel run without the name. Taken tries again only if the owner has
    // vanished; when that happens twice, the panel also runs without it.
    switch (ClaimName(*m_connection, m_names.service)) {
      case NameClaim::Owned:
        m_owned = true;
        return true;
      case NameClaim::Refused:
        return true;
      case NameClaim::Taken:
        if (const std::optional<QString> line =
                RaiseRunningPanel(*m_connection, m_names, PlatformDataFromEnvironment())) {
          std::fprintf(messages, "%s\n", qPrintable(*line));
          std::fflush(messages);
          return false;
        }
        break;
    }
  }
  return true;
}

void PanelBus::Serve(ui::ReceiverModel& model, QWidget& window) {
  if (!m_owned) {
    return;
  }
  m_activation = std::make_unique<ApplicationActivation>([&window] { BringToFront(window); });
  m_object->Add(*m_activation);
  m_selector = std::make_unique<SelectorBusService>(model, *m_object, m_names.selector);
}

}  // namespace app
