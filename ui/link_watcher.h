#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <thread>

namespace device {
class SelectorPort;
}

namespace ui {

// Waits for the selector's chip to come back after the link went down (the cable was pulled, or
// the chip stopped answering), without ever blocking the window: once a second, and only while
// the link is down, one attempt to take the chip back runs on a thread of its own. The attempt
// opens only the same chip, sets it up and writes the latest port image.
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
  // The chip is back and its lines carry the latest image.
  void LinkRestored();

 private:
  void StartAttempt();
  void FinishAttempt(bool reconnected, std::uint8_t writtenImage);

  device::SelectorPort& m_port;
  QTimer m_timer;
  std::thread m_attempt;
};

}  // namespace ui
