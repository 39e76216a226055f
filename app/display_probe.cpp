#include "app/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace app {

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Qt takes "--name" as "-name".
bool IsOption(const std::string& argument, const std::string& name) {
  return argument == name || argument == '-' + name;
}

bool HasOption(const std::vector<std::string>& arguments, const std::string& name) {
  return arguments.size() > 1 &&
         std::any_of(std::next(arguments.begin()), arguments.end(),
                     [&name](const std::string& argument) { return IsOption(argument, name); });
}

// xcb_connect reads DISPLAY and XAUTHORITY as Qt's xcb platform does, and fails as it would,
// for a display that is unreachable or refuses this user.
bool X11Answers(const std::vector<std::string>& arguments) {
  if (HasOption(arguments, "-display")) {
    return false;  // Qt's own display option: not read here
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

// A compositor asks nothing of a client before its first request: accepting the connection is
// all that libwayland-client's connect checks too.
bool WaylandAnswers() {
  if (!Variable("WAYLAND_SOCKET").empty()) {
    return false;  // a connection handed over by its descriptor, which only Qt may take
  }
  const std::string path = WaylandSocketPath();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const bool answers =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

}  // namespace

std::optional<std::string> PlatformOption(const std::vector<std::string>& arguments) {
  std::optional<std::string> named;
  for (std::size_t index = 1; index + 1 < arguments.size(); ++index) {
    if (IsOption(arguments[index], "-platform")) {
      named = arguments[index + 1];
    }
  }
  return named;
}

std::vector<std::string> PlatformCandidates(const std::vector<std::string>& arguments) {
  const std::string named = PlatformOption(arguments).value_or(Variable("QT_QPA_PLATFORM"));
  if (named.empty()) {
    return {"wayland", "xcb"};
  }
  std::vector<std::string> candidates;
  std::size_t begin = 0;
  while (begin <= named.size()) {
    const std::size_t end = std::min(named.find(';', begin), named.size());
    const std::string candidate = named.substr(begin, end - begin);
    candidates.push_back(candidate.substr(0, candidate.find(':')));
    begin = end + 1;
  }
  return candidates;
}

std::string WaylandSocketPath() {
  std::string name = Variable("WAYLAND_DISPLAY");
  if (name.empty()) {
    name = "wayland-0";
  }
  if (name.front() == '/') {
    return name;
  }
  const std::string runtimeDirectory = Variable("XDG_RUNTIME_DIR");
  return runtimeDirectory.empty() ? std::string() : runtimeDirectory + '/' + name;
}

bool DisplayIsCertain(const std::vector<std::string>& arguments) {
  for (const std::string& platform : PlatformCandidates(arguments)) {
    if (platform == "offscreen" || platform == "minimal") {
      return true;
    }
    if (platform == "xcb" && X11Answers(arguments)) {
      return true;
    }
    if (platform.rfind("wayland", 0) == 0 && WaylandAnswers()) {
      return true;
    }
  }
  return false;
}

}  // namespace app
