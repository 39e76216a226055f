#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/instance_lock.h"
#include "app/selector_listing.h"
#include "app/service_options.h"
#include "app/standard_streams.h"
#include "app/station_service.h"
#include "app/termination_signals.h"
#include "device/libftdi/libftdi_bus.h"
#include "diagnostics/log.h"
#include "program.h"

int main(int argc, char** argv) {
  // Before anything else: a reload or a stop sent while the service starts waits in the pipe for
  // the event loop, instead of killing the service with the signal's default action.
  std::optional<app::TerminationSignals> earlySignals;
  earlySignals.emplace();
  diagnostics::SetProgramName("qtr57_selectord");
  // Before anything opens a file or a connection.
  if (!app::OpenStandardStreams()) {
    return EXIT_FAILURE;
  }
  app::MakeReportBestEffort();
  const app::ParsedServiceOptions parsed =
      app::ParseServiceOptions(std::vector<std::string>(argv, argv + argc));
  if (!parsed.options) {
    diagnostics::Log(diagnostics::Priority::Error, parsed.error + " (see --help)");
    return 2;
  }
  if (parsed.options->action != app::ServiceOptions::Action::Run) {
    // A one-shot command stops as any command does.
    earlySignals.reset();
  }
  switch (parsed.options->action) {
    case app::ServiceOptions::Action::Help:
      std::fputs(app::ServiceUsage().c_str(), stdout);
      return EXIT_SUCCESS;
    case app::ServiceOptions::Action::Version:
      std::printf("qtr57_selectord %s\n", QTR57_VERSION);
      return EXIT_SUCCESS;
    case app::ServiceOptions::Action::List:
      return app::ListSelectors();
    case app::ServiceOptions::Action::Run:
      break;
  }
  // Before the broker or USB: a second instance for the same selector would take its client id
  // and its chip from the first.
  std::string lockError;
  const std::optional<app::InstanceLock> lock =
      app::InstanceLock::Take(parsed.options->serial, lockError);
  if (!lock) {
    diagnostics::Log(diagnostics::Priority::Error, lockError);
    return EXIT_FAILURE;
  }
  app::StationService service(argc, argv, *parsed.options,
                              [] { return std::make_unique<device::libftdi::LibFtdiBus>(); });
  return service.Run();
}
