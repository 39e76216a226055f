#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <thread>

namespace device {
class SelectorPort;
}

namespace ui {

// Keeps an eye on the link to the selector without ever blocking the window. The USB library's
// bus events reach it through the window's event loop: a selector pulled out takes the link
// down at once, and an FT232R plugged in while the link is down starts an attempt to take the
// selector back. As a chip that stopped answering while still attached sends no event, an
// attempt also starts once a second while the link is down. Each attempt runs on a thread of
// its own, opens only the same chip, sets it up and writes the latest port image.
class LinkWatcher : public QObject {
  Q_OBJECT

 public:
  static constexpr int ATTEMPT_INTERVAL_MS = 1000;

  explicit LinkWatcher(device::SelectorPort& port, QObject* parent = nullptr);
  // Waits for an attempt still running: at most a few USB timeouts.
  ~LinkWatcher() override;
  LinkWatcher(const LinkWatcher&) = delete;
  LinkWatcher& operator=(const LinkWatcher&) = delete;

  // Starts waiting, unless it already does.
  void Watch();
  bool IsWatching() const { return m_timer.isActive(); }

 signals:
  // The selector was pulled out; the watcher is waiting for it.
  void LinkLost();
  // The chip is back and its lines carry the latest image.
  void LinkRestored();

 private:
  void OnBusEvent();
  void StartAttempt();
  void FinishAttempt(bool reconnected, std::uint8_t writtenImage);

  device::SelectorPort& m_port;
  QTimer m_timer;
  std::thread m_attempt;
};

}  // namespace ui
