// Presses Escape on the X display, as a keyboard would (XTest), and reports how long process
// <pid> took to end from the moment the key was sent to the X server. The window to close must
// have the input focus already. Given a file and a text, the key goes as soon as the file holds
// the text: a log line that tells a USB transfer has just begun, say.
//
// usage: exit_timer <pid> [<file> <text>]
// prints: <milliseconds from the key press until the process ended>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr int PATIENCE_MS = 60000;
constexpr std::chrono::seconds TEXT_PATIENCE{30};
constexpr std::chrono::microseconds TEXT_POLL{500};
constexpr xcb_keysym_t ESCAPE_KEYSYM = 0xFF1B;

int Fail(const char* message) {
  std::fprintf(stderr, "exit_timer: %s\n", message);
  return 1;
}

// The keycode the server's keyboard map gives Escape; 0 when it has none.
xcb_keycode_t EscapeKeycode(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
  if (mapping == nullptr) {
    return 0;
  }
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  const int perKeycode = mapping->keysyms_per_keycode;
  xcb_keycode_t found = 0;
  for (int index = 0; found == 0 && index < count * perKeycode; ++index) {
    if (keysyms[index] == ESCAPE_KEYSYM) {
      found = static_cast<xcb_keycode_t>(setup->min_keycode + index / perKeycode);
    }
  }
  std::free(mapping);
  return found;
}

bool FileHolds(const char* path, const std::string& text) {
  std::ifstream file(path);
  const std::string content((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  return content.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    return Fail("usage: exit_timer <pid> [<file> <text>]");
  }
  const auto pid = static_cast<pid_t>(std::atol(argv[1]));
  // A pidfd turns readable as the process ends, before its parent reaps it: the parent's own
  // polling is not counted.
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) {
    return Fail("cannot watch the process (pidfd_open)");
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    return Fail("cannot connect to the X display");
  }
  const xcb_keycode_t escape = EscapeKeycode(connection);
  if (escape == 0) {
    return Fail("the keyboard map has no Escape key");
  }

  if (argc == 4) {
    const auto deadline = std::chrono::steady_clock::now() + TEXT_PATIENCE;
    while (!FileHolds(argv[2], argv[3])) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return Fail("the text never appeared in the file");
      }
      std::this_thread::sleep_for(TEXT_POLL);
    }
  }
  const auto pressed = std::chrono::steady_clock::now();
  xcb_test_fake_input(connection, XCB_KEY_PRESS, escape, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(connection, XCB_KEY_RELEASE, escape, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection);

  pollfd watched{process, POLLIN, 0};
  const int ready = poll(&watched, 1, PATIENCE_MS);
  const auto ended = std::chrono::steady_clock::now();
  xcb_disconnect(connection);
  close(process);
  if (ready <= 0) {
    return Fail("the process did not end");
  }
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(ended - pressed).count());
  return 0;
}
