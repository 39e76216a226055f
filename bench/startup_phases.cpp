// Where the panel's start-up goes: the program's own start-up order with the time each step ends
// at, counted from main(). A thread claims the name on the session bus and then builds the
// model, whose link thread makes the bus and scans once a thread of the display check (or Qt's
// platform) says there is a display; meanwhile the main thread builds the application object
// (with the window icon). The main thread then builds the dialog, waits for the scan's result,
// has the bus serve the panel, and shows the dialog once. Shows the window and ends at once,
// without an event loop.
//
// Run as the panel is run: under Xvfb with a session bus, and for a chip under umockdev-wrapper
// and emulated_selector (bench/measure-startup does this).
// prints: one line: when each step ended, in ms from main() (usb: when the link could begin the
// scan); the processor time the main thread spent building the dialog, and the link's thread on
// the scan (-1 when the thread has ended: no selector); and whether the scan found a selector
#include <QApplication>
#include <QThread>

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/display_gate.h"
#include "bus/bus_face.h"
#include "bus/panel_bus.h"
#include "device/libftdi/libftdi_bus.h"
#include "panel/receiver_model.h"
#include "program.h"
#include "ui/button_images.h"
#include "ui/panel_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point g_start = Clock::now();

double Now() {
  return std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
}

// Processor time of the calling thread: with the wall time, it tells work from waiting.
double ThreadCpu() {
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // The panel's own order (app::Panel): the claim and then the model on a thread of their own,
  // the display check beside them, Qt's start meanwhile; then the window and the bus.
  QThread* const mainThread = QThread::currentThread();
  app::DisplayGate display(std::vector<std::string>(argv, argv + argc));
  std::atomic<double> usbAllowed{0.0};
  clockid_t linkClock{};
  std::atomic<bool> linkClockKnown{false};
  std::unique_ptr<bus::PanelBus> panelBus;
  std::unique_ptr<panel::ReceiverModel> model;
  double claimed = 0.0;
  bool thisPanel = false;
  std::thread claiming([&] {
    panelBus = std::make_unique<bus::PanelBus>(QStringLiteral(QTR57_APP_ID));
    panelBus->MoveTo(mainThread);
    thisPanel = panelBus->ClaimOrRaiseRunning() == bus::PanelBus::Claim::ThisPanel;
    claimed = Now();
    if (!thisPanel) {
      return;
    }
    // The start-up report goes to standard output, as the panel's does.
    model = std::make_unique<panel::ReceiverModel>([&]() -> std::unique_ptr<device::UsbBus> {
      const bool allowed = display.WaitUntilUp();
      usbAllowed = Now();
      linkClockKnown = pthread_getcpuclockid(pthread_self(), &linkClock) == 0;
      return allowed ? std::make_unique<device::libftdi::LibFtdiBus>() : nullptr;
    });
    model->moveToThread(mainThread);
  });
  QApplication application(argc, argv);
  application.setWindowIcon(ui::ApplicationIcon());
  const double applicationBuilt = Now();
  display.Up();
  claiming.join();
  if (!thisPanel) {
    return 1;
  }
  const double cpuBefore = ThreadCpu();
  ui::PanelDialog dialog(*model);
  const double dialogBuilt = Now();
  const double dialogCpu = ThreadCpu() - cpuBefore;
  model->Start();
  const double scanWaited = Now();
  const std::unique_ptr<bus::BusFace> face =
      panelBus->Serve(*model, [&dialog] { dialog.BringToFront(); });
  const double served = Now();
  dialog.show();
  const double shown = Now();
  // The link has waited since the scan: its processor time so far is the scan's. Without a
  // selector the thread has ended, and -1 says so.
  timespec linkTime{};
  const double linkCpu =
      linkClockKnown && clock_gettime(linkClock, &linkTime) == 0
          ? static_cast<double>(linkTime.tv_sec) * 1e3 + static_cast<double>(linkTime.tv_nsec) / 1e6
          : -1.0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double processCpu =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::fflush(stdout);
  std::printf(
      "usb=%.1f application=%.1f claimed=%.1f dialog=%.1f scan=%.1f served=%.1f shown=%.1f "
      "dialog_cpu=%.1f link_cpu=%.1f process_cpu=%.1f found=%d\n",
      usbAllowed.load(), applicationBuilt, claimed, dialogBuilt, scanWaited, served, shown,
      dialogCpu, linkCpu, processCpu, model->DeviceFound() ? 1 : 0);
  std::fflush(stdout);
  model->StopLink(device::libftdi::LibFtdiBus::MAX_USB_TIMEOUT);
  return 0;
}
