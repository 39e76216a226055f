#include "app/panel.h"

#include <pthread.h>
#include <unistd.h>

#include <QThread>

#include <chrono>
#include <cstdio>
#include <utility>

#include "app/application.h"
#include "app/display_gate.h"
#include "app/graphical_session.h"
#include "app/termination_signals.h"
#include "bus/bus_face.h"
#include "bus/panel_bus.h"
#include "bus/session_bus.h"
#include "mqtt/mqtt_face.h"
#include "mqtt/open_face.h"
#include "panel/receiver_model.h"
#include "program.h"
#include "ui/panel_dialog.h"

namespace app {

namespace {

// The longest the link may take to finish a USB call when the panel ends: with the rest of the
// exit, the process is gone within one USB timeout of Escape.
constexpr std::chrono::milliseconds LINK_PATIENCE_AT_EXIT{400};
// The longest the MQTT face may take to say "offline" and disconnect when the panel ends; a
// broker that does not answer in time is left to publish the panel's will.
constexpr std::chrono::milliseconds MQTT_PATIENCE_AT_EXIT{250};

}  // namespace

Panel::Panel(int& argc, char** argv, UsbSource usb)
    : m_argc(argc), m_argv(argv), m_arguments(argv, argv + argc), m_usb(std::move(usb)) {}

Panel::~Panel() {
  End();
}

void Panel::BeginClaim() {
  // Qt takes the first thread that meets it for its main thread: this one, before the claim's.
  QThread* const mainThread = QThread::currentThread();
  m_display = std::make_unique<DisplayGate>(m_arguments);
  m_claiming = std::thread([this, mainThread] {
    pthread_setname_np(pthread_self(), "panel claim");
    m_bus = std::make_unique<bus::PanelBus>(
        QStringLiteral(QTR57_APP_ID), bus::ConnectToSessionBus(bus::PanelBus::CONNECTION_NAME));
    // Calls to the panel's object are answered where the window runs.
    m_bus->MoveTo(mainThread);
    switch (m_bus->ClaimOrRaiseRunning()) {
      case bus::PanelBus::Claim::ThisPanel:
        break;
      case bus::PanelBus::Claim::RunningRaised:
        m_secondPanelStatus = 0;
        return;
      case bus::PanelBus::Claim::RunningSilent:
        m_secondPanelStatus = 1;
        return;
    }
    // The session's one panel: its link scans beside Qt's start.
    m_model = std::make_unique<panel::ReceiverModel>(
        [display = m_display.get(), usb = m_usb]() -> std::unique_ptr<device::UsbBus> {
          return display->WaitUntilUp() ? usb() : nullptr;
        });
    m_model->moveToThread(mainThread);
  });
}

void Panel::StartQt() {
  m_qtStarting = std::make_unique<PlatformStartWatch>();
  m_application = std::make_unique<Application>(m_argc, m_argv);
  m_display->Up();
}

std::optional<int> Panel::Claimed() {
  m_claiming.join();
  if (m_secondPanelStatus) {
    // Qt's word on a start that shows no window would only bury the one line said.
    if (m_qtStarting) {
      m_qtStarting->Discard();
    }
    return m_secondPanelStatus;
  }
  m_qtStarting.reset();
  // From here on a termination signal ends the panel in order; before, nothing needs ending.
  m_signals = std::make_unique<TerminationSignals>();
  return std::nullopt;
}

void Panel::Show() {
  // Built while the scan may still run; the first frame shows its result.
  m_window = std::make_unique<ui::PanelDialog>(*m_model);
  m_model->Start();
  m_signals->Watch([window = m_window.get()] { window->reject(); });
  m_window->show();
}

void Panel::Serve() {
  // Everything served is in place before the event loop runs, so no call reaches a part
  // half built.
  m_busFace = m_bus->Serve(*m_model, [window = m_window.get()] { window->BringToFront(); });
  // Only the session's one panel reads mqtt.conf and connects.
  m_mqttFace = mqtt::OpenConfiguredFace(*m_model);
}

int Panel::Run() {
  m_window->exec();
  End();
  return 0;
}

void Panel::End() {
  if (m_claiming.joinable()) {
    m_claiming.join();
  }
  m_qtStarting.reset();
  // A connection blocked on the network (a name lookup, a connect) is not waited for.
  const bool mqttEnded = !m_mqttFace || m_mqttFace->Close(MQTT_PATIENCE_AT_EXIT);
  m_mqttFace.reset();
  m_busFace.reset();
  m_window.reset();
  if (m_display) {
    m_display->Close();
  }
  // Nothing is written at exit. When a USB call in progress outlasts the link's patience, the
  // process ends without it, and the system lets go of the chip as it is.
  if (m_model && !m_model->StopLink(LINK_PATIENCE_AT_EXIT)) {
    std::fflush(nullptr);
    _exit(0);
  }
  m_application.reset();
  m_model.reset();
  m_display.reset();
  m_signals.reset();
  m_bus.reset();
  if (!mqttEnded) {
    std::fflush(nullptr);
    _exit(0);
  }
}

}  // namespace app
