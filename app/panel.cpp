#include "app/panel.h"

#include <pthread.h>

#include <QThread>

#include <utility>

#include "app/application.h"
#include "app/channels_file.h"
#include "app/display_gate.h"
#include "app/graphical_session.h"
#include "app/selector_files.h"
#include "broker/settings.h"
#include "bus/bus_face.h"
#include "bus/panel_bus.h"
#include "bus/session_bus.h"
#include "diagnostics/log.h"
#include "mqtt/mqtt_face.h"
#include "mqtt/open_face.h"
#include "program.h"
#include "radio/following_config.h"
#include "state/receiver_model.h"
#include "stations/station_access.h"
#include "ui/panel_dialog.h"

namespace app {

namespace {

// The window, and the receivers on the session bus, which may bring it to the front.
class PanelWindow : public Front {
 public:
  // `station`: the base topic of the station the window drives, for its caption.
  PanelWindow(bus::PanelBus& bus, std::optional<std::string> station)
      : m_bus(bus), m_target(std::move(station)) {}

  void WhileScanning(state::ReceiverModel& model) override {
    m_window = std::make_unique<ui::PanelDialog>(model);
    if (m_target) {
      // Which selector the clicks go to, always in sight.
      m_window->setWindowTitle(m_window->windowTitle() + QStringLiteral(" \u2014 ") +
                               QString::fromStdString(*m_target));
    }
  }
  void Serve(state::ReceiverModel& model) override {
    m_window->show();
    m_busFace = m_bus.Serve(model, [window = m_window.get()] { window->BringToFront(); });
  }
  void Quit() override { m_window->reject(); }
  int Run() override {
    m_window->exec();
    return 0;
  }

 private:
  bus::PanelBus& m_bus;
  std::optional<std::string> m_target;
  std::unique_ptr<ui::PanelDialog> m_window;
  std::unique_ptr<bus::BusFace> m_busFace;
};

}  // namespace

Panel::Panel(int& argc, char** argv, UsbSource usb)
    : m_argc(argc), m_argv(argv), m_arguments(argv, argv + argc), m_usb(std::move(usb)) {}

Panel::Panel(int& argc, char** argv, Target target)
    : m_argc(argc), m_argv(argv), m_arguments(argv, argv + argc), m_target(std::move(target)) {}

Panel::~Panel() {
  if (m_claiming.joinable()) {
    m_claiming.join();
  }
  // A link still waiting for a display goes without one, touching no USB.
  if (m_display) {
    m_display->Close();
  }
}

void Panel::BeginClaim() {
  // Qt takes the first thread that meets it for its main thread: this one, before the claim's.
  QThread* const mainThread = QThread::currentThread();
  m_display = std::make_unique<DisplayGate>(m_arguments);
  m_claiming = std::thread([this, mainThread] {
    pthread_setname_np(pthread_self(), "panel claim");
    const QString appId = QStringLiteral(QTR57_APP_ID);
    // One panel per session for the local selector, and one for each station.
    m_bus = std::make_unique<bus::PanelBus>(
        m_target ? bus::BusNames::ForStation(appId, QString::fromStdString(m_target->base))
                 : bus::BusNames::For(appId),
        bus::ConnectToSessionBus(bus::PanelBus::CONNECTION_NAME));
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
    if (m_target) {
      // It connects once the window is built, in Start.
      m_parts.BuildModel(
          std::make_unique<stations::StationAccess>(std::move(m_target->broker), m_target->base),
          mainThread);
      return;
    }
    // The session's one panel: its link scans beside Qt's start.
    m_parts.BuildModel(
        [display = m_display.get(), usb = m_usb]() -> std::unique_ptr<device::UsbBus> {
          return display->WaitUntilUp() ? usb() : nullptr;
        },
        mainThread);
  });
}

void Panel::StartQt() {
  m_qtStarting = std::make_unique<PlatformStartWatch>();
  m_parts.BuildApplication(std::make_unique<Application>(m_argc, m_argv));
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
  m_parts.CatchSignals();
  return std::nullopt;
}

void Panel::Start() {
  // Only the session's one panel reads mqtt.conf and connects; a station's panel publishes
  // nothing of its own.
  std::optional<mqtt::FaceReading> face;
  if (!m_target) {
    face = mqtt::ReadFace(mqtt::PanelFaceSetup());
    // The local selector's names; a station window takes the station's from its broker.
    m_parts.Model().SetNames(PanelChannelNames());
  }
  m_parts.Start(std::make_unique<PanelWindow>(
                    *m_bus, m_target ? std::optional(m_target->base) : std::nullopt),
                std::move(face));
  // The local selector's receivers follow the radios following.conf names; a station's follow
  // on the station.
  if (!m_target) {
    const radio::FollowingReading following =
        radio::ReadFollowing(SelectorFilePath(broker::SettingsPath(), "following"));
    if (!following.error.empty()) {
      diagnostics::Log(diagnostics::Priority::Error,
                       following.error + "; no receiver follows a radio");
    }
    m_parts.Follow(following.config);
  }
}

int Panel::Run() {
  return m_parts.Run();
}

}  // namespace app
