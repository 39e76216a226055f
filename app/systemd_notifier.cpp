/*
 * Turns the service's state into sd_notify messages: Status remembers the last text and drops
 * repeats, and KeepAlive owns a timer that feeds the watchdog from the Qt event loop.
 */
#include "app/systemd_notifier.h"

#include <QTimer>

#include <systemd/sd-daemon.h>

#include <ctime>

namespace app {

namespace {

void Notify(const std::string& state) {
  // Failing to reach systemd changes nothing the service does.
  sd_notify(0, state.c_str());
}

}  // namespace

SystemdNotifier::SystemdNotifier() = default;
SystemdNotifier::~SystemdNotifier() = default;

void SystemdNotifier::Ready() {
  Notify("READY=1");
}

void SystemdNotifier::Status(const std::string& text) {
  if (text == m_status) {
    return;
  }
  m_status = text;
  Notify("STATUS=" + text);
}

void SystemdNotifier::Reloading() {
  // Newer systemd matches the reload by the time it began.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Joins both fields into whole microseconds: 12 s and 345678901 ns give 12345678.
  const long long microseconds =
      static_cast<long long>(now.tv_sec) * 1000000LL + static_cast<long long>(now.tv_nsec) / 1000;
  Notify("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(microseconds));
}

void SystemdNotifier::Stopping() {
  Notify("STOPPING=1");
}

std::optional<std::chrono::microseconds> SystemdNotifier::WatchdogPeriod() {
  std::uint64_t microseconds = 0;
  if (sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0) {
    return std::nullopt;
  }
  return std::chrono::microseconds(microseconds);
}

void SystemdNotifier::KeepAlive(std::chrono::microseconds period) {
  m_keepAlive = std::make_unique<QTimer>();
  // A 30 s period gives a 15000 ms timer. A 1 ms period would be cut to 0, and a zero QTimer fires
  // on every pass of the loop, hence the floor of 1 ms.
  const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(period / 2);
  m_keepAlive->setInterval(std::max(half, std::chrono::milliseconds(1)));
  QObject::connect(m_keepAlive.get(), &QTimer::timeout, [] { Notify("WATCHDOG=1"); });
  m_keepAlive->start();
  // The timer first fires after half a period, so the first keep-alive goes out now.
  Notify("WATCHDOG=1");
}

}  // namespace app
