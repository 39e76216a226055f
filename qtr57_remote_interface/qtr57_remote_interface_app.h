#pragma once

#include <QApplication>

// The application: builds Qt's application object, connects the device link to the USB chip,
// runs the one dialog modally and ends when it closes.
class CQTR57_Remote_InterfaceApp : public QApplication {
 public:
  CQTR57_Remote_InterfaceApp(int& argc, char** argv);

  // Runs the dialog; returns false when it is closed, as there is nothing more to run.
  bool InitInstance();
};
