#include "qtr57_remote_interface/panel_start.h"

#include <QThread>

#include <pthread.h>

#include <utility>

#include "qtr57_remote_interface/display_probe.h"
#include "qtr57_remote_interface/panel_bus.h"

namespace app {

PanelStart::PanelStart(const QString& appId, int argc, char** argv)
    : m_thread([this, appId, arguments = std::vector<std::string>(argv, argv + argc),
                home = QThread::currentThread()] { Run(appId, arguments, home); }) {}

PanelStart::~PanelStart() {
  m_thread.join();
}

void PanelStart::Run(const QString& appId, const std::vector<std::string>& arguments,
                     QThread* home) {
  pthread_setname_np(pthread_self(), "panel start");
  // The claim first: the window waits for it, and a display slow to answer must not hold it up.
  // The bus object is served by the thread that builds the window.
  auto bus =
      std::make_unique<PanelBus>(appId, ConnectToSessionBus(PanelBus::CONNECTION_NAME), home);
  const bool onlyPanel = bus->ClaimOrRaiseRunning();
  {
    const std::lock_guard lock(m_mutex);
    m_bus = std::move(bus);
    m_onlyPanel = onlyPanel;
  }
  m_settled.notify_all();
  // A second panel never touches USB, so it has no need to know.
  if (onlyPanel && DisplayIsCertain(arguments)) {
    DisplayUp();
  }
}

void PanelStart::DisplayUp() {
  {
    const std::lock_guard lock(m_mutex);
    m_displayUp = true;
  }
  m_settled.notify_all();
}

bool PanelStart::WaitUntilUsbAllowed() {
  std::unique_lock lock(m_mutex);
  m_settled.wait(lock,
                 [this] { return m_onlyPanel.has_value() && (m_displayUp || !*m_onlyPanel); });
  return *m_onlyPanel;
}

bool PanelStart::IsTheOnlyPanel() {
  std::unique_lock lock(m_mutex);
  m_settled.wait(lock, [this] { return m_onlyPanel.has_value(); });
  return *m_onlyPanel;
}

PanelBus& PanelStart::Bus() {
  IsTheOnlyPanel();
  return *m_bus;
}

}  // namespace app
