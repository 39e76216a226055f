#include "app/station_service.h"

#include <QCoreApplication>
#include <QThread>

#include <array>
#include <string>
#include <utility>

#include "app/channels_file.h"
#include "app/credential.h"
#include "app/selector_files.h"
#include "app/systemd_notifier.h"
#include "broker/broker_setup.h"
#include "broker/settings.h"
#include "diagnostics/log.h"
#include "mqtt/mqtt_face.h"
#include "mqtt/open_face.h"
#include "program.h"
#include "radio/following_config.h"
#include "state/receiver_model.h"

namespace app {

namespace {

using diagnostics::Log;
using diagnostics::Priority;

constexpr const char* PASSWORD_CREDENTIAL = "mqtt-password";

// The service's front: systemd told of readiness, the selector and the broker, reloads and the
// way out, and the event loop's keep-alive; one line in the log for each event of the selector.
class StationFront : public Front {
 public:
  using Reloader = std::function<StationService::Reloaded()>;
  // The radio each receiver follows, as the status names it; empty for none.
  using Radios = std::array<std::string, 2>;

  StationFront(const ServiceOptions& options, Reloader reload, Radios radios)
      : m_options(options), m_reload(std::move(reload)), m_radios(std::move(radios)) {}

  void Serve(state::ReceiverModel& model) override {
    m_model = &model;
    // The radio thread says each change of reach in its own line; the status shows the state.
    QObject::connect(&model, &state::ReceiverModel::FollowingChanged, [this] { UpdateStatus(); });
    // A chosen selector plugged in after the start: its lines are read back, nothing written.
    QObject::connect(&model, &state::ReceiverModel::SelectorTaken, [this] {
      Log(Priority::Info, "took the selector" + Naming() + "; its lines were read back");
      m_justTaken = true;
      UpdateStatus();
    });
    QObject::connect(&model, &state::ReceiverModel::UnchosenArrival, [] {
      Log(Priority::Notice,
          "an FT232R was plugged in, but without --serial only a selector found at the start is "
          "driven: run with --serial SERIAL (see --list) to take one that appears later");
    });
    QObject::connect(&model, &state::ReceiverModel::LinkChanged, [this](bool up) {
      // The link's first coming up follows a take, which said so already.
      if (up && std::exchange(m_justTaken, false)) {
        UpdateStatus();
        return;
      }
      if (up) {
        Log(Priority::Notice, "the selector" + Naming() + " is back: link up");
      } else {
        Log(Priority::Warning, "the selector" + Naming() +
                                   " took no write or left the bus: link down; taking it back");
      }
      UpdateStatus();
    });
  }

  void FaceOpened(mqtt::MqttFace* face, broker::Absence absence) override {
    switch (absence) {
      case broker::Absence::None:
        m_broker = "MQTT: connecting";
        m_brokerNews = false;
        QObject::connect(face, &mqtt::MqttFace::BrokerStateChanged,
                         [this](bool connected, const QString& why) {
                           m_broker = "MQTT: " + why.toStdString();
                           // The face tells a connect after trouble it told; the first one,
                           // without trouble before it, is told here.
                           if (connected && !m_brokerNews) {
                             Log(Priority::Info, m_broker);
                           }
                           m_brokerNews = true;
                           UpdateStatus();
                         });
        break;
      case broker::Absence::NotConfigured:
        Log(Priority::Error, broker::NotConfiguredLine(m_options.configPath));
        m_broker = "MQTT: no broker configured in " + m_options.configPath;
        break;
      case broker::Absence::Refused:
        // The face has said why.
        m_broker = "MQTT: off, " + m_options.configPath + " refused (see the log)";
        break;
    }
    UpdateStatus();
  }

  void Quit() override {
    Log(Priority::Info, "asked to end: saying offline and ending");
    QCoreApplication::quit();
  }

  bool Reloads() const override { return true; }

  void Reload() override {
    m_systemd.Reloading();
    Log(Priority::Info, "reloading " + m_options.configPath);
    const StationService::Reloaded reloaded = m_reload();
    if (reloaded.reopened) {
      FaceOpened(reloaded.face.face, reloaded.face.absence);
    }
    switch (reloaded.face.absence) {
      case broker::Absence::None:
        break;
      case broker::Absence::NotConfigured:
        Log(Priority::Warning, m_options.configPath +
                                   " names no broker now; the running connection is kept until "
                                   "it does and the service is reloaded");
        break;
      case broker::Absence::Refused:
        Log(Priority::Warning, "the running connection is kept until " + m_options.configPath +
                                   " is fixed and the service reloaded");
        break;
    }
    m_systemd.Ready();
  }

  int Run() override {
    // Said once the service runs: without a broker it ends before, with the one line on that.
    if (m_model->Usable()) {
      Log(Priority::Info, "took the selector" + Naming() + "; its lines were read back");
    } else {
      if (m_options.serial) {
        // The link keeps watching the bus for it.
        Log(Priority::Warning,
            "no selector" + Naming() + " found yet; commands are refused until it is plugged in");
      } else {
        Log(Priority::Warning, "no selector found; every command is refused");
      }
    }
    if (const auto period = SystemdNotifier::WatchdogPeriod()) {
      m_systemd.KeepAlive(*period);
    }
    m_systemd.Ready();
    QCoreApplication::exec();
    m_systemd.Stopping();
    return 0;
  }

 private:
  std::string Naming() const { return m_options.serial ? " " + *m_options.serial : ""; }

  void UpdateStatus() {
    std::string selector;
    if (m_model == nullptr) {
      selector = "selector" + Naming() + " starting";
    } else if (!m_model->Usable()) {
      selector = "selector" + Naming() + (m_options.serial ? " not plugged in" : " not found");
    } else {
      selector = "selector" + Naming() + (m_model->LinkUp() ? " up" : " down");
    }
    m_systemd.Status(selector + "; " + m_broker + Following());
  }

  // "; RX1 follows rigctld at host:port" and so on, for each receiver that has a radio.
  std::string Following() const {
    std::string text;
    for (const int receiver : {1, 2}) {
      const std::string& radio = m_radios[static_cast<std::size_t>(receiver - 1)];
      if (radio.empty() || m_model == nullptr) {
        continue;
      }
      const state::Following following = m_model->FollowingOf(receiver);
      if (following == state::Following::Off) {
        continue;
      }
      text += "; RX";
      text += std::to_string(receiver);
      switch (following) {
        case state::Following::Off:
        case state::Following::On:
          text += " follows ";
          text += radio;
          break;
        case state::Following::Paused:
          text += " paused following ";
          text += radio;
          break;
        case state::Following::OutOfReach:
          text += ": ";
          text += radio;
          text += " out of reach";
          break;
      }
    }
    return text;
  }

  const ServiceOptions& m_options;
  Reloader m_reload;
  Radios m_radios;
  SystemdNotifier m_systemd;
  state::ReceiverModel* m_model = nullptr;
  bool m_justTaken = false;
  bool m_brokerNews = false;  // the face in use has told of its broker
  std::string m_broker = "MQTT: not opened";
};

}  // namespace

StationService::StationService(int& argc, char** argv, ServiceOptions options, UsbSource usb)
    : m_argc(argc), m_argv(argv), m_options(std::move(options)), m_usb(std::move(usb)) {}

StationService::~StationService() = default;

int StationService::Run() {
  const std::optional<mqtt::FaceSetup> setup = FaceSetupNow();
  if (!setup) {
    return 1;
  }
  // A service with nothing to serve ends before it touches USB, so that a restart loop on a
  // broken config never takes the chip again and again.
  mqtt::FaceReading face = mqtt::ReadFace(*setup);
  if (const broker::Absence absence = face.broker.absence; absence != broker::Absence::None) {
    if (absence == broker::Absence::NotConfigured) {
      Log(Priority::Error, broker::NotConfiguredLine(m_options.configPath));
    }
    return 1;
  }
  // Refused names end the service as a refused mqtt.conf does, before it touches USB: a station
  // that came up without them would publish a dashboard and names other than the ones meant.
  const std::optional<state::ChannelNames> names = ChannelNamesNow();
  if (!names) {
    return 1;
  }
  // A band plan that cannot be used ends the service too, before USB: following off by a typo
  // would go unnoticed on a station without a screen.
  const radio::FollowingReading following =
      radio::ReadFollowing(SelectorFilePath(m_options.configPath, "following", m_options.serial));
  if (!following.error.empty()) {
    Log(Priority::Error, following.error);
    return 1;
  }
  StationFront::Radios radios;
  for (const std::size_t index : {0U, 1U}) {
    if (following.config.receivers[index]) {
      radios[index] = radio::Describe(following.config.receivers[index]->rig);
    }
  }
  m_parts.BuildModel(m_usb, QThread::currentThread(), device::ChipChoice{m_options.serial});
  m_parts.Model().SetNames(*names);
  auto application = std::make_unique<QCoreApplication>(m_argc, m_argv);
  QCoreApplication::setApplicationName(QString::fromStdString(diagnostics::ProgramName()));
  QCoreApplication::setApplicationVersion(QStringLiteral(QTR57_VERSION));
  m_parts.BuildApplication(std::move(application));
  m_parts.CatchSignals();
  const broker::Absence absence =
      m_parts.Start(std::make_unique<StationFront>(
                        m_options, [this] { return Reload(); }, std::move(radios)),
                    std::move(face));
  if (absence != broker::Absence::None) {
    return 1;
  }
  m_parts.Follow(following.config);
  return m_parts.Run();
}

std::optional<mqtt::FaceSetup> StationService::FaceSetupNow() const {
  CredentialRead password = ReadCredential(PASSWORD_CREDENTIAL);
  if (!password.error.empty()) {
    Log(Priority::Error, password.error);
    return std::nullopt;
  }
  return ServiceFaceSetup(m_options, broker::ShortHostName(), std::move(password.value));
}

std::optional<state::ChannelNames> StationService::ChannelNamesNow() const {
  ParsedChannelNames read =
      ReadChannelNames(SelectorFilePath(m_options.configPath, "channels", m_options.serial));
  if (!read.names) {
    Log(Priority::Error, read.error);
  }
  return read.names;
}

StationService::Reloaded StationService::Reload() {
  // The names first: they are served by every face, whatever becomes of the connection. Names
  // refused keep the ones served, as a refused mqtt.conf keeps the connection.
  if (const std::optional<state::ChannelNames> names = ChannelNamesNow()) {
    m_parts.Model().SetNames(*names);
  } else {
    Log(Priority::Warning,
        "the channel names stay as they were until the file is fixed and "
        "the service reloaded");
  }
  const std::optional<mqtt::FaceSetup> setup = FaceSetupNow();
  if (!setup) {
    // The face keeps the connection it has.
    return {false, {nullptr, broker::Absence::Refused}};
  }
  // Files that cannot be used leave the running connection as it is: a typo in a reload must not
  // take the station off the broker.
  mqtt::FaceReading face = mqtt::ReadFace(*setup);
  if (const broker::Absence absence = face.broker.absence; absence != broker::Absence::None) {
    return {false, {nullptr, absence}};
  }
  const Parts::Reopened reopened = m_parts.ReopenFace(std::move(face));
  if (reopened.kept) {
    Log(Priority::Info, "the broker connection is kept: nothing it is built from changed");
  }
  return {!reopened.kept, reopened.face};
}

}  // namespace app
