#pragma once

#include <QApplication>

namespace app {

// Qt's application object, named as the desktop knows the program: the desktop entry's name for
// the window's app id, the version, the icon of every window.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
};

}  // namespace app
