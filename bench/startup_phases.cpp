// Where the panel's start-up goes: the program's own start-up order with the time each step ends
// at, counted from main(). The application object (with the window icon), the panel's name
// claimed on the session bus, the model (whose link starts the scan on its thread), the dialog,
// the bus serving them (which starts the model, so it waits for the scan), and the dialog's
// first showing. Shows the window and ends at once, without an event loop.
//
// Run as the panel is run: under Xvfb with a session bus, and for a chip under umockdev-wrapper
// and emulated_selector (bench/measure-startup does this).
// prints: one line: when each step ended, in ms from main(); how much processor time the main
// thread spent building the dialog; and whether the scan found a selector
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "device/libftdi_bus.h"
#include "qtr57_remote_interface/panel_bus.h"
#include "qtr57_remote_interface/version.h"
#include "ui/button_images.h"
#include "ui/qtr57_remote_interface_dlg.h"
#include "ui/receiver_model.h"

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
  QApplication application(argc, argv);
  application.setWindowIcon(ui::ApplicationIcon());
  const double applicationBuilt = Now();
  app::PanelBus bus(QStringLiteral(QTR57_APP_ID));
  if (!bus.ClaimOrRaiseRunning()) {
    return 1;
  }
  const double busClaimed = Now();
  // The start-up report goes to standard output, as the panel's does.
  ui::ReceiverModel model(std::make_unique<device::LibFtdiBus>());
  const double modelBuilt = Now();
  const double cpuBefore = ThreadCpu();
  CQTR57_Remote_InterfaceDlg dialog(model);
  const double dialogBuilt = Now();
  const double dialogCpu = ThreadCpu() - cpuBefore;
  bus.Serve(model, dialog);
  const double served = Now();
  dialog.show();
  const double shown = Now();
  std::fflush(stdout);
  std::printf(
      "application=%.1f bus=%.1f model=%.1f dialog=%.1f served=%.1f shown=%.1f dialog_cpu=%.1f "
      "found=%d\n",
      applicationBuilt, busClaimed, modelBuilt, dialogBuilt, served, shown, dialogCpu,
      model.DeviceFound() ? 1 : 0);
  std::fflush(stdout);
  model.StopLink(device::LibFtdiBus::MAX_USB_TIMEOUT);
  return 0;
}
