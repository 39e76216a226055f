#include "qtr57_remote_interface/qtr57_remote_interface_app.h"

#include <memory>

#include "device/device_library.h"
#include "device/libftdi_library.h"
#include "ui/button_images.h"
#include "ui/qtr57_remote_interface_dlg.h"

CQTR57_Remote_InterfaceApp::CQTR57_Remote_InterfaceApp(int& argc, char** argv)
    : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("qtr57_remote_interface"));
  setApplicationDisplayName(QStringLiteral("QTR57 Remote Interface"));
  setApplicationVersion(QStringLiteral("1.0.0.1"));
  setDesktopFileName(QStringLiteral("qtr57_remote_interface"));
  setWindowIcon(ui::ApplicationIcon());
}

bool CQTR57_Remote_InterfaceApp::InitInstance() {
  device::InstallFtdiLibrary(std::make_unique<device::LibFtdiLibrary>());

  CQTR57_Remote_InterfaceDlg dialog;
  dialog.exec();
  return false;
}
