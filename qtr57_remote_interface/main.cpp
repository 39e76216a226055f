#include <cstdio>
#include <cstdlib>
#include <string>

#include "qtr57_remote_interface/graphical_session.h"
#include "qtr57_remote_interface/qtr57_remote_interface_app.h"
#include "qtr57_remote_interface/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything opens a file or a connection.
  if (!app::OpenStandardStreams()) {
    return EXIT_FAILURE;
  }
  app::MakeReportBestEffort();

  if (const std::string missing = app::MissingGraphicalSession(argc, argv); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return EXIT_FAILURE;
  }
  app::PlatformStartWatch watch;
  CQTR57_Remote_InterfaceApp application(argc, argv);
  watch.Started();

  application.InitInstance();
  return 0;
}
