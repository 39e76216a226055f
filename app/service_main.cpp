#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/selector_listing.h"
#include "app/service_options.h"
#include "app/standard_streams.h"
#include "app/station_service.h"
#include "device/libftdi/libftdi_bus.h"
#include "diagnostics/log.h"
#include "program.h"

int main(int argc, char** argv) {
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
  app::StationService service(argc, argv, *parsed.options,
                              [] { return std::make_unique<device::libftdi::LibFtdiBus>(); });
  return service.Run();
}
