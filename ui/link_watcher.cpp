#include "ui/link_watcher.h"

#include <QSocketNotifier>

#include "device/selector_port.h"

namespace ui {

LinkWatcher::LinkWatcher(device::SelectorPort& port, QObject* parent)
    : QObject(parent), m_port(port) {
  m_timer.setInterval(ATTEMPT_INTERVAL_MS);
  connect(&m_timer, &QTimer::timeout, this, &LinkWatcher::StartAttempt);
  for (const int descriptor : m_port.BusEventDescriptors()) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &LinkWatcher::OnBusEvent);
  }
}

void LinkWatcher::OnBusEvent() {
  const device::SelectorPort::BusNews news = m_port.HandleBusEvents();
  if (news.selectorLeft) {
    Watch();
    emit LinkLost();
  } else if (news.ft232rArrived && IsWatching()) {
    StartAttempt();  // perhaps the selector coming back: no need to wait for the next second
  }
}

LinkWatcher::~LinkWatcher() {
  m_timer.stop();
  if (m_attempt.joinable()) {
    m_attempt.join();
  }
}

void LinkWatcher::Watch() {
  if (!m_timer.isActive()) {
    m_timer.start();
  }
}

void LinkWatcher::StartAttempt() {
  if (m_attempt.joinable()) {
    return;  // The previous attempt is still waiting on the chip.
  }
  // The commands make no USB call while the link is down, so the attempt has the port's USB
  // library to itself; the window keeps composing the image meanwhile.
  const std::uint8_t image = m_port.OutputByte();
  m_attempt = std::thread([this, image] {
    const bool reconnected = m_port.Reconnect(image);
    QMetaObject::invokeMethod(
        this, [this, reconnected, image] { FinishAttempt(reconnected, image); },
        Qt::QueuedConnection);
  });
}

void LinkWatcher::FinishAttempt(bool reconnected, std::uint8_t writtenImage) {
  m_attempt.join();
  if (reconnected && m_port.FinishReconnect(writtenImage)) {
    m_timer.stop();
    emit LinkRestored();
  }
}

}  // namespace ui
