/*
 * Puts a panel's object on a bus connection, claims the panel's name and then serves the receivers
 * under it. The constructor registers the object, the claim sets m_owned, and Serve hands out a
 * face only when that is set. With no connection, or a path that cannot be taken, no object is
 * kept and the claim lets the panel run alone.
 */
#include "bus/panel_bus.h"

#include <utility>

#include "bus/bus_face.h"
#include "bus/bus_object.h"
#include "bus/single_instance.h"

namespace bus {

PanelBus::PanelBus(const QString& appId, std::optional<QDBusConnection> connection)
    : PanelBus(BusNames::For(appId), std::move(connection)) {}

PanelBus::PanelBus(BusNames names, std::optional<QDBusConnection> connection)
    : m_names(std::move(names)), m_connection(std::move(connection)) {
  if (!m_connection) {
    return;
  }
  // Calls reach it on this thread, once its event loop runs.
  m_object = std::make_unique<BusObject>(*m_connection, m_names.path);
  if (!m_object->Register()) {
    // From here on the empty m_connection makes this panel the same as one that never had a bus.
    m_object.reset();
    QDBusConnection::disconnectFromBus(m_connection->name());
    m_connection.reset();
  }
}

PanelBus::~PanelBus() {
  // The object goes first, as it takes its path off the connection while that is still open.
  m_object.reset();
  if (m_connection) {
    QDBusConnection::disconnectFromBus(m_connection->name());
  }
}

void PanelBus::MoveTo(QThread* thread) {
  if (m_object) {
    m_object->moveToThread(thread);
  }
}

PanelBus::Claim PanelBus::ClaimOrRaiseRunning(std::FILE* messages) {
  if (!m_connection) {
    return Claim::ThisPanel;
  }
  // A panel that ends just as this one starts gives the name back: claim it again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (ClaimName(*m_connection, m_names.service)) {
      case NameClaim::Owned:
        m_owned = true;
        return Claim::ThisPanel;
      // A refusal does not stop the panel; m_owned stays false, so Serve will return nothing.
      case NameClaim::Refused:
        return Claim::ThisPanel;
      case NameClaim::Taken:
        if (const std::optional<RaiseOutcome> outcome =
                RaiseRunningPanel(*m_connection, m_names, PlatformDataFromEnvironment())) {
          std::fprintf(messages, "%s\n", qPrintable(outcome->line));
          std::fflush(messages);
          return outcome->raised ? Claim::RunningRaised : Claim::RunningSilent;
        }
        break;
    }
  }
  // The name was taken twice, yet no owner was found to ask either time: the panel runs without
  // it.
  return Claim::ThisPanel;
}

std::unique_ptr<BusFace> PanelBus::Serve(state::ReceiverModel& model, std::function<void()> raise) {
  if (!m_owned) {
    return nullptr;
  }
  return std::make_unique<BusFace>(*m_object, m_names, model, std::move(raise));
}

}  // namespace bus
