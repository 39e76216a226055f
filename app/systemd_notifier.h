#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace app {

// The service's word to systemd (sd_notify): readiness, a status line for `systemctl status`,
// a reload, the way out, and the watchdog's keep-alive. Without NOTIFY_SOCKET (started by
// hand) every call does nothing.
class SystemdNotifier {
 public:
  SystemdNotifier();
  ~SystemdNotifier();
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  void Ready();
  // Sent only when it differs from the last one.
  void Status(const std::string& text);
  void Reloading();
  void Stopping();

  // The period systemd asks keep-alives at (WatchdogSec=, as WATCHDOG_USEC), if it asks.
  static std::optional<std::chrono::microseconds> WatchdogPeriod();
  // From now on a keep-alive at half the period, from the calling thread's event loop: a loop
  // that hangs stops them, and systemd restarts the service. Needs Qt's application object.
  void KeepAlive(std::chrono::microseconds period);

 private:
  std::string m_status;
  std::unique_ptr<QTimer> m_keepAlive;
};

}  // namespace app
