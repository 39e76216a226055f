#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

// Whether Qt will certainly find a display for the window, told before Qt starts so that the
// USB scan can run beside Qt's own start. Qt tries the platforms named by -platform or
// QT_QPA_PLATFORM in turn (Debian's Qt: Wayland, then X11, when none is named); one that needs
// no display, or whose display server accepts a connection, is enough. False when that cannot be
// told here: Qt's own start then decides, and the scan waits for it.
// `arguments` is the command line, the program first.
bool DisplayIsCertain(const std::vector<std::string>& arguments);

// The value of Qt's -platform option (also spelt --platform) on the command line, the last one
// when it is given twice.
std::optional<std::string> PlatformOption(const std::vector<std::string>& arguments);

// The platforms Qt will try, in order, without their options ("xcb:foo" is "xcb").
std::vector<std::string> PlatformCandidates(const std::vector<std::string>& arguments);

// The Wayland compositor's socket, as libwayland-client finds it: WAYLAND_DISPLAY (by default
// "wayland-0") in XDG_RUNTIME_DIR, or WAYLAND_DISPLAY itself when it is a path. Empty when
// there is none to name.
std::string WaylandSocketPath();

}  // namespace app
