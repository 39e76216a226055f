#pragma once

#include <string>
#include <vector>

namespace app {

// One line for standard error when the program has no display to show its window on: no Qt
// platform chosen (QT_QPA_PLATFORM, -platform) and neither DISPLAY nor WAYLAND_DISPLAY set.
// Empty when Qt may try. `arguments` is the command line, the program first.
std::string MissingGraphicalSession(const std::vector<std::string>& arguments);

// "DISPLAY=:1, WAYLAND_DISPLAY not set": what the platform had to go on. QT_QPA_PLATFORM is
// named only when it was set.
std::string DisplayVariables();

// Held while Qt's application object is built. When Qt cannot start its platform (the display
// named cannot be reached, say) it would abort; instead one line naming the display variables
// goes to standard error and the program ends with status 1. Qt's other messages from that time
// are held back, so that this line is the only one, and passed on by Started(), or dropped by
// Discard() when the program ends without showing a window.
class PlatformStartWatch {
 public:
  PlatformStartWatch();
  ~PlatformStartWatch();
  PlatformStartWatch(const PlatformStartWatch&) = delete;
  PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;

  // The platform is up: Qt's messages go where they went before, held ones first.
  void Started();
  // As Started, without the held messages.
  void Discard();

 private:
  bool m_watching = true;
};

}  // namespace app
