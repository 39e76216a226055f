// The emulation's GLib headers go before Qt's, which defines `signals`.
#include "ftdi_chip_emulator.h"
#include "usb_testbed.h"

#include "emulated_panel.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "device/libftdi/libftdi_bus.h"
#include "state/usb_access.h"
#include "ui/resource_ids.h"

namespace bench {

namespace {

// The selector's two ports, taken in turn as it is pulled and plugged back in.
constexpr std::uint8_t FIRST_PORT = 1;
constexpr std::uint8_t SECOND_PORT = 2;

// Serial and chip id stay the same each time the selector is plugged in; only the lines it starts
// with differ.
usb_emulation::FtdiChipEmulator::Identity SelectorIdentity(std::uint8_t lines) {
  usb_emulation::FtdiChipEmulator::Identity identity;
  identity.serial = "BENCH001";
  identity.chipId = 0x5E1EC701;
  identity.lines = lines;
  return identity;
}

}  // namespace

double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The chip is plugged in before the bus and the model exist, so the first scan can find it. Throws
// when the warning shows after that scan, or when the first click brings no byte within five
// seconds.
EmulatedPanel::EmulatedPanel()
    : m_testbed(std::make_unique<usb_emulation::UsbTestbed>()),
      m_chip(&m_testbed->AddChip({FIRST_PORT}, SelectorIdentity(0x00))) {
  // The start-up report goes to standard output from the link's thread until the dialog's first
  // showing has waited for the scan; keep it out of the figures.
  std::fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDOUT_FILENO);
  m_model = std::make_unique<state::ReceiverModel>(std::make_unique<state::UsbAccess>(
      device::SelectorLink::Given(std::make_unique<device::libftdi::LibFtdiBus>())));
  m_model->Start();
  m_dialog = std::make_unique<ui::PanelDialog>(*m_model);
  m_dialog->show();
  // Flushed while the descriptor still points at /dev/null, or buffered report text would come out
  // on the restored output.
  std::fflush(stdout);
  dup2(savedStdout, STDOUT_FILENO);
  close(devNull);
  close(savedStdout);

  // Asked relative to the dialog, so the answer depends on whether the warning itself is hidden,
  // not on the window's own state.
  if (Warning().isVisibleTo(m_dialog.get())) {
    throw std::runtime_error("the panel did not find the emulated selector");
  }
  m_dialog->Button(IDC_RX1_REMOTE)->click();
  if (m_chip->WaitForBytes(0, std::chrono::seconds(5)).empty()) {
    throw std::runtime_error("receiver 1's remote toggle did not reach the selector");
  }
}

// The dialog is built on the model, and the model's link uses the emulated chip: they go in that
// order, while the testbed is still there.
EmulatedPanel::~EmulatedPanel() {
  m_dialog.reset();
  m_model.reset();
}

QWidget& EmulatedPanel::Warning() const {
  return *m_dialog->Control(IDC_NO_CONNECTION);
}

void EmulatedPanel::SetStalled(bool stalled) {
  m_chip->SetStalled(stalled);
}

std::vector<std::uint8_t> EmulatedPanel::BytesOnTheWire() const {
  return m_chip->ReceivedBytes();
}

int EmulatedPanel::WritesSubmitted() const {
  return m_chip->BulkOutSubmitted();
}

std::size_t EmulatedPanel::BytesReceived() const {
  return m_chip->ReceivedBytes().size();
}

bool EmulatedPanel::WaitForBytes(std::size_t known, std::chrono::milliseconds timeout) const {
  return m_chip->WaitForBytes(known, timeout).size() > known;
}

void EmulatedPanel::Pull() {
  m_testbed->Unplug(*m_chip);
}

// The lines are read before m_chip is replaced, so the selector comes back switched as it was. The
// ports alternate: 1, then 2, then 1 again. Byte counts taken before the pull do not apply to the
// new chip.
void EmulatedPanel::PlugBackIn() {
  const std::uint8_t lines = m_chip->Lines();
  m_port = m_port == FIRST_PORT ? SECOND_PORT : FIRST_PORT;
  m_chip = &m_testbed->Plug({m_port}, SelectorIdentity(lines));
}

// The deadline is checked between slices, so a slow event handler can overrun it. The final call
// to `done` counts a condition that came true during the last slice.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done() && Clock::now() < deadline) {
    // Short slices: the loop itself must not hold back what is timed.
    QEventLoop loop;
    QTimer::singleShot(1, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// The destructor takes the filter off `watched` again, so `watched` must outlive the clock.
EventClock::EventClock(QObject& watched, std::function<bool(QEvent&)> matches)
    : m_watched(watched), m_matches(std::move(matches)) {
  m_watched.installEventFilter(this);
}

EventClock::~EventClock() {
  m_watched.removeEventFilter(this);
}

// Once a time is recorded, `matches` is no longer called. Returning false lets the event go on to
// the object, which behaves as if unwatched.
bool EventClock::eventFilter(QObject* watched, QEvent* event) {
  if (!m_at && watched == &m_watched && m_matches(*event)) {
    m_at = Clock::now();
  }
  return false;
}

// Takes a copy because it sorts. For 3, 1, 10, 2 the sorted middle pair is 2 and 3: median 2.5,
// max 10. No values give zeros for both.
Summary Summarise(std::vector<double> values) {
  if (values.empty()) {
    return {};
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  const double median =
      values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  return {values.back(), median};
}

}  // namespace bench
