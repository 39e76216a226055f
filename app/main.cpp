#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/graphical_session.h"
#include "app/panel.h"
#include "app/standard_streams.h"
#include "device/libftdi/libftdi_bus.h"

int main(int argc, char** argv) {
  // Before anything opens a file or a connection.
  if (!app::OpenStandardStreams()) {
    return EXIT_FAILURE;
  }
  app::MakeReportBestEffort();
  if (const std::string missing =
          app::MissingGraphicalSession(std::vector<std::string>(argv, argv + argc));
      !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return EXIT_FAILURE;
  }

  app::Panel panel(argc, argv, [] { return std::make_unique<device::libftdi::LibFtdiBus>(); });
  // The claim, and the scan after it, run on threads of their own while Qt starts here.
  panel.BeginClaim();
  panel.StartQt();
  // A second panel raises the first and ends here, having touched no USB.
  if (const std::optional<int> status = panel.Claimed()) {
    return *status;
  }
  panel.Start();
  return panel.Run();
}
