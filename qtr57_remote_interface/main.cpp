#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "device/libftdi_bus.h"
#include "qtr57_remote_interface/graphical_session.h"
#include "qtr57_remote_interface/panel_start.h"
#include "qtr57_remote_interface/qtr57_remote_interface_app.h"
#include "qtr57_remote_interface/standard_streams.h"
#include "qtr57_remote_interface/version.h"
#include "ui/receiver_model.h"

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
  // Qt's start is the longest part of the panel's: the claim on the session bus, the display
  // check and then the USB scan run beside it, on threads of their own.
  app::PanelStart start(QStringLiteral(QTR57_APP_ID), argc, argv);
  ui::ReceiverModel model([&start]() -> std::unique_ptr<device::UsbBus> {
    return start.WaitUntilUsbAllowed() ? std::make_unique<device::LibFtdiBus>() : nullptr;
  });

  app::PlatformStartWatch watch;
  CQTR57_Remote_InterfaceApp application(argc, argv);
  watch.Started();
  start.DisplayUp();

  application.InitInstance(start, model);
  return 0;
}
