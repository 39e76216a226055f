#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/graphical_session.h"
#include "app/panel.h"
#include "app/panel_options.h"
#include "app/standard_streams.h"
#include "app/station_broker.h"
#include "device/libftdi/libftdi_bus.h"
#include "diagnostics/log.h"
#include "program.h"

int main(int argc, char** argv) {
  // Before anything opens a file or a connection.
  if (!app::OpenStandardStreams()) {
    return EXIT_FAILURE;
  }
  app::MakeReportBestEffort();
  const std::vector<std::string> arguments(argv, argv + argc);
  const app::ParsedPanelOptions parsed = app::ParsePanelOptions(arguments);
  if (!parsed.options) {
    diagnostics::Log(diagnostics::Priority::Error, parsed.error + " (see --help)");
    return 2;
  }
  const app::PanelOptions& options = *parsed.options;
  switch (options.action) {
    case app::PanelOptions::Action::Help:
      std::fputs(app::PanelUsage().c_str(), stdout);
      return EXIT_SUCCESS;
    case app::PanelOptions::Action::Version:
      std::printf("qtr57_remote_interface %s\n", QTR57_VERSION);
      return EXIT_SUCCESS;
    case app::PanelOptions::Action::ListStations:
      return app::PrintStations(options.listingBound);
    case app::PanelOptions::Action::Run:
      break;
  }
  // A station's panel needs its broker before anything is shown.
  std::optional<app::Panel::Target> target;
  if (options.station) {
    broker::BrokerSetup broker = app::BrokerOfStations();
    if (!broker.account) {
      return EXIT_FAILURE;
    }
    target = app::Panel::Target{*options.station, std::move(*broker.account)};
  }
  if (const std::string missing = app::MissingGraphicalSession(arguments); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return EXIT_FAILURE;
  }

  std::optional<app::Panel> panel;
  if (target) {
    panel.emplace(argc, argv, std::move(*target));
  } else {
    panel.emplace(argc, argv, [] { return std::make_unique<device::libftdi::LibFtdiBus>(); });
  }
  // The claim, and the scan after it, run on threads of their own while Qt starts here.
  panel->BeginClaim();
  panel->StartQt();
  // A second panel raises the first and ends here, having touched no USB.
  if (const std::optional<int> status = panel->Claimed()) {
    return *status;
  }
  panel->Start();
  return panel->Run();
}
