#include "app/application.h"

#include "program.h"
#include "ui/button_images.h"

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral(QTR57_PROGRAM_NAME));
  // No display name: Qt would append it to the window's caption, which must read as the dialog
  // template gives it.
  setApplicationVersion(QStringLiteral(QTR57_VERSION));
  setDesktopFileName(QStringLiteral(QTR57_PROGRAM_NAME));
  setWindowIcon(ui::ApplicationIcon());
}

}  // namespace app
