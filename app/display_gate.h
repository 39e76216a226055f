#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app {

// Whether there is a display for the window, settled beside Qt's own start so that the USB scan
// need not wait for Qt: a thread of its own checks that the display answers while Qt starts,
// and Qt's platform coming up settles it too. No display, no USB call. A display that does not
// answer within PATIENCE (a server that accepts the connection and never replies) would hold
// Qt's start for ever: the start then ends with one line on standard error and status 1.
class DisplayGate {
 public:
  static constexpr std::chrono::seconds PATIENCE{5};

  // Starts the check and the watch. `arguments` is the command line, the program first.
  explicit DisplayGate(const std::vector<std::string>& arguments);
  // Lets every waiter go without a display and stops the watch.
  ~DisplayGate();
  DisplayGate(const DisplayGate&) = delete;
  DisplayGate& operator=(const DisplayGate&) = delete;

  // Qt's platform is up, so there is a display, certain or not before.
  void Up();
  // Waits until there is a display: true then, false when the gate closed first.
  bool WaitUntilUp();
  // The panel ends: every wait, and the watch, ends now.
  void Close();

 private:
  // Shared with the check, which may outlive the gate inside a display's connect.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool up = false;
    bool closed = false;
    void Set(bool State::*flag);
  };

  std::shared_ptr<State> m_state = std::make_shared<State>();
  std::thread m_watch;
};

}  // namespace app
