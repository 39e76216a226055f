#include "qtr57_remote_interface/qtr57_remote_interface_app.h"

#include <chrono>
#include <cstdio>

#include <unistd.h>

#include "device/libftdi_bus.h"
#include "qtr57_remote_interface/panel_bus.h"
#include "qtr57_remote_interface/panel_start.h"
#include "qtr57_remote_interface/version.h"
#include "ui/button_images.h"
#include "ui/qtr57_remote_interface_dlg.h"
#include "ui/receiver_model.h"

CQTR57_Remote_InterfaceApp::CQTR57_Remote_InterfaceApp(int& argc, char** argv)
    : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("qtr57_remote_interface"));
  // No display name: Qt would append it to the window's caption, which must read as the dialog
  // template gives it.
  setApplicationVersion(QStringLiteral(QTR57_VERSION));
  setDesktopFileName(QStringLiteral("qtr57_remote_interface"));
  setWindowIcon(ui::ApplicationIcon());
}

namespace {

// The longest the link may take to finish a USB call when the window closes: with the rest of
// the exit, the process is gone within one USB timeout of Escape.
constexpr std::chrono::milliseconds LINK_PATIENCE_AT_EXIT{400};
static_assert(LINK_PATIENCE_AT_EXIT < device::LibFtdiBus::MAX_USB_TIMEOUT);

}  // namespace

bool CQTR57_Remote_InterfaceApp::InitInstance(app::PanelStart& start, ui::ReceiverModel& model) {
  // A second panel raised the first and ends here, having touched no USB.
  if (!start.IsTheOnlyPanel()) {
    return false;
  }
  // The scan runs meanwhile on the link's thread; the first showing waits for its result.
  CQTR57_Remote_InterfaceDlg dialog(model);
  // Scripts reach the receivers from here on, before the event loop runs.
  start.Bus().Serve(model, dialog);
  dialog.exec();
  // Closing never waits on a chip that is slow to answer: when a USB call in progress outlasts
  // the link's patience, the process ends without it, and the system lets go of the chip as it
  // is. Nothing is written at exit either way.
  if (!model.StopLink(LINK_PATIENCE_AT_EXIT)) {
    std::fflush(nullptr);
    _exit(0);
  }
  return false;
}
