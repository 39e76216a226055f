#pragma once

#include <QApplication>

namespace app {
class PanelStart;
}
namespace ui {
class ReceiverModel;
}

// The application: Qt's application object, which runs the one dialog modally on the receivers'
// model and ends when it closes.
class CQTR57_Remote_InterfaceApp : public QApplication {
 public:
  CQTR57_Remote_InterfaceApp(int& argc, char** argv);

  // Runs the dialog, once `start` says this is the session's one panel; returns false when it
  // is closed, or at once for a second panel, as there is nothing more to run.
  bool InitInstance(app::PanelStart& start, ui::ReceiverModel& model);
};
