// qtr57_webd: every station of a broker in a browser, over HTTP and WebSocket.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/standard_streams.h"
#include "app/systemd_notifier.h"
#include "app/termination_signals.h"
#include "diagnostics/log.h"
#include "program.h"
#include "web/web_server.h"
#include "web/web_settings.h"

namespace {

constexpr const char* DEFAULT_CONFIG = "/etc/qtr57_remote_interface/webd.conf";

std::string Usage() {
  return std::string(
             "usage: qtr57_webd [--config FILE]\n"
             "Serves the stations of an MQTT broker to browsers.\n"
             "  --config FILE    the [web] and [broker] settings (default ") +
         DEFAULT_CONFIG +
         ")\n"
         "  --help           this text\n"
         "  --version        the version\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<app::TerminationSignals> caught;
  caught.emplace();
  diagnostics::SetProgramName("qtr57_webd");
  if (!app::OpenStandardStreams()) {
    return EXIT_FAILURE;
  }
  std::string config = DEFAULT_CONFIG;
  // Arguments are taken in order: a later --config replaces an earlier one, and --help or
  // --version ends the program at once unless a bad argument came before it.
  for (int at = 1; at < argc; ++at) {
    const std::string argument = argv[at];
    if (argument == "--help") {
      std::fputs(Usage().c_str(), stdout);
      return EXIT_SUCCESS;
    }
    if (argument == "--version") {
      std::printf("qtr57_webd %s\n", QTR57_VERSION);
      return EXIT_SUCCESS;
    }
    // As the last argument, --config has no value to take, so it falls through to the error below
    // and exit status 2.
    if (argument == "--config" && at + 1 < argc) {
      config = argv[++at];
    } else if (argument.starts_with("--config=")) {
      // Drops the nine characters of the prefix: --config=web.conf gives web.conf.
      config = argument.substr(std::string("--config=").size());
    } else {
      diagnostics::Log(diagnostics::Priority::Error,
                       "unknown or incomplete argument " + argument + " (see --help)");
      return 2;
    }
  }

  const web::ParsedWebSettings parsed = web::ReadWebSettings(config);
  if (!parsed.settings) {
    diagnostics::Log(diagnostics::Priority::Error, parsed.error);
    return EXIT_FAILURE;
  }
  // A reference into `parsed`, which must live as long as the callbacks below that read it.
  const web::WebSettings& settings = *parsed.settings;
  if (const std::string problem = web::StartProblem(settings, config); !problem.empty()) {
    diagnostics::Log(diagnostics::Priority::Error, problem);
    return EXIT_FAILURE;
  }
  // Only a warning: the server still starts. Plain HTTP on a loopback address passes without a
  // word.
  if (!settings.Tls() && !web::IsLoopback(settings.listen)) {
    diagnostics::Log(diagnostics::Priority::Warning,
                     "UNSAFE: plain HTTP on " + settings.listen +
                         " (unsafe_plain_http_on_network): passwords and sessions cross the "
                         "network in the clear");
  }

  // Built once the settings have passed, and before the timers and the signal watch, which need
  // Qt's application object.
  QCoreApplication application(argc, argv);
  web::WebServer server(settings);
  if (!server.Start()) {
    return EXIT_FAILURE;
  }
  diagnostics::Log(diagnostics::Priority::Info, "serving the stations under " + settings.stations +
                                                    " of " + settings.broker.host + ":" +
                                                    std::to_string(settings.broker.port) + " on " +
                                                    web::PageOrigin(settings));

  app::SystemdNotifier notifier;
  // The timer asks the server every five seconds, but the notifier sends only a text that changed,
  // so an idle server causes no traffic to systemd. The direct call below sets the first status
  // without waiting for the timer.
  const auto status = [&] { notifier.Status(server.Status()); };
  QTimer statusTimer;
  QObject::connect(&statusTimer, &QTimer::timeout, status);
  statusTimer.start(std::chrono::seconds(5));
  status();
  if (const auto period = app::SystemdNotifier::WatchdogPeriod()) {
    notifier.KeepAlive(*period);
  }
  // Both callbacks run on the event loop, not in the signal handler, so they may use Qt and the
  // server freely. A signal caught during the start waits in the pipe until exec runs.
  caught->Watch([] { QCoreApplication::quit(); },
                [&] {
                  // SIGHUP does not read the config file again: `settings` stays as it was at the
                  // start, and only the TLS files are reloaded. Without TLS the reload does
                  // nothing but answer systemd. Ready follows even when ReloadTls returns false,
                  // since it is what ends the reloading state.
                  notifier.Reloading();
                  if (settings.Tls() && server.ReloadTls()) {
                    diagnostics::Log(diagnostics::Priority::Info,
                                     "reloaded the TLS certificate and key");
                  }
                  notifier.Ready();
                });
  // Sent only after Start succeeded, so units ordered after this one do not start before the
  // server has.
  notifier.Ready();
  const int status_code = QCoreApplication::exec();
  // Systemd hears of the end before the server is stopped, so the time Stop takes already counts
  // as stopping.
  notifier.Stopping();
  server.Stop();
  return status_code;
}
