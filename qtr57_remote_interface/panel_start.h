#pragma once

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QThread;

namespace app {

class PanelBus;

// What must be settled before the panel touches USB, settled beside Qt's own start: that there
// is a display for the window (no display, no USB call), and that this process is the session's
// one panel (a second one raises the first and never touches the selector). A thread of its own
// claims the panel's name on the session bus and checks the display while Qt starts; the USB
// scan may begin as soon as both are settled, and so it runs while Qt starts too.
class PanelStart {
 public:
  // Starts the thread. `argc` and `argv` are read at once: Qt takes its options out of them.
  PanelStart(const QString& appId, int argc, char** argv);
  // Waits for the thread, which ends once the claim is settled and the display checked.
  ~PanelStart();
  PanelStart(const PanelStart&) = delete;
  PanelStart& operator=(const PanelStart&) = delete;

  // Qt's platform is up, so there is a display, certain or not before.
  void DisplayUp();
  // Waits until USB may be used: there is a display and the name is this panel's, or there is no
  // session bus to claim it on. False when another panel has it.
  bool WaitUntilUsbAllowed();
  // Waits for the claim. False when another panel runs: it was asked to come to the front, the
  // line saying so is printed, and this process has nothing to do.
  bool IsTheOnlyPanel();
  // The panel on the session bus, once IsTheOnlyPanel said so; served from the calling thread.
  PanelBus& Bus();

 private:
  void Run(const QString& appId, const std::vector<std::string>& arguments, QThread* home);

  std::unique_ptr<PanelBus> m_bus;  // made by the thread, then used by the caller's only

  std::mutex m_mutex;  // guards what follows
  std::condition_variable m_settled;
  bool m_displayUp = false;
  std::optional<bool> m_onlyPanel;

  std::thread m_thread;  // last: it starts once everything above exists
};

}  // namespace app
