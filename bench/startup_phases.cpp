// Where the panel's start-up goes: the panel's own start (app::Panel, as main runs it) with the
// time each step ends at, counted from main(). A thread claims the name on the session bus and
// then builds the model, whose link thread makes the bus and scans once a thread of the display
// check (or Qt's platform) says there is a display; meanwhile the main thread builds the
// application object. The start then builds the window, waits for the scan's result, shows the
// window and serves the panel. Ends at once, without an event loop, ending the panel in order.
//
// Run as the panel is run: under Xvfb with a session bus, and for a chip under umockdev-wrapper
// and emulated_selector (bench/measure-startup does this).
// prints: one line: when each step ended, in ms from main() (usb: when the link could begin the
// scan); the processor time the link's thread spent on the scan (-1 when the thread has ended:
// no selector) and the process's
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "app/panel.h"
#include "device/libftdi/libftdi_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_start = Clock::now();

double Now() {
  return std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
}

double Milliseconds(const timespec& time) {
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::atomic<double> usbAllowed{0.0};
  clockid_t linkClock{};
  std::atomic<bool> linkClockKnown{false};
  double linkCpu = -1.0;
  {
    app::Panel panel(argc, argv, [&]() -> std::unique_ptr<device::UsbBus> {
      usbAllowed = Now();
      linkClockKnown = pthread_getcpuclockid(pthread_self(), &linkClock) == 0;
      return std::make_unique<device::libftdi::LibFtdiBus>();
    });
    panel.BeginClaim();
    panel.StartQt();
    const double applicationBuilt = Now();
    if (const std::optional<int> status = panel.Claimed()) {
      return 1;
    }
    const double claimed = Now();
    panel.Start();
    const double started = Now();
    // The link has waited since the scan: its processor time so far is the scan's. Without a
    // selector the thread has ended, and -1 says so.
    timespec linkTime{};
    if (linkClockKnown && clock_gettime(linkClock, &linkTime) == 0) {
      linkCpu = Milliseconds(linkTime);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double processCpu =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::fflush(stdout);
    std::printf(
        "usb=%.1f application=%.1f claimed=%.1f started=%.1f link_cpu=%.1f process_cpu=%.1f\n",
        usbAllowed.load(), applicationBuilt, claimed, started, linkCpu, processCpu);
    std::fflush(stdout);
  }
  return 0;
}
