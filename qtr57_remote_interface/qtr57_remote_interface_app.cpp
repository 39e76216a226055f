#include "qtr57_remote_interface/qtr57_remote_interface_app.h"

#include <memory>

#include "device/libftdi_library.h"
#include "device/selector_port.h"
#include "qtr57_remote_interface/version.h"
#include "ui/button_images.h"
#include "ui/qtr57_remote_interface_dlg.h"

CQTR57_Remote_InterfaceApp::CQTR57_Remote_InterfaceApp(int& argc, char** argv)
    : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("qtr57_remote_interface"));
  // No display name: Qt would append it to the window's caption, which must read as the dialog
  // template gives it.
  setApplicationVersion(QStringLiteral(QTR57_VERSION));
  setDesktopFileName(QStringLiteral("qtr57_remote_interface"));
  setWindowIcon(ui::ApplicationIcon());
}

bool CQTR57_Remote_InterfaceApp::InitInstance() {
  device::SelectorPort port(std::make_unique<device::LibFtdiLibrary>());
  CQTR57_Remote_InterfaceDlg dialog(port);
  dialog.exec();
  return false;
}
