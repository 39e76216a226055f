// Starts a program and reports, in one line, the time from its start until its first top-level
// window is mapped on the X display, and its peak resident memory. The program is ended with
// SIGTERM once its window is up.
//
// usage: window_timer <program> [arguments...]
// prints: <milliseconds to window> <peak resident KiB>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int Fail(const char* message) {
  std::fprintf(stderr, "window_timer: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return Fail("usage: window_timer <program> [arguments...]");
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    return Fail("cannot connect to the X display");
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  // Ask to hear of every window mapped as a child of the root: the program's top-level window.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    std::_Exit(127);
  }
  if (child < 0) {
    return Fail("fork failed");
  }

  double milliseconds = -1;
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
    std::free(event);
    if (mapped) {
      milliseconds =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      break;
    }
  }
  kill(child, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  xcb_disconnect(connection);
  if (milliseconds < 0) {
    return Fail("no window was mapped");
  }
  std::printf("%.1f %ld\n", milliseconds, usage.ru_maxrss);
  return 0;
}
