#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "state/receiver_model.h"
#include "ui/panel_dialog.h"

class QEvent;

// Kept out of this header: umockdev's GLib headers name a member `signals`, which Qt defines.
namespace usb_emulation {
class FtdiChipEmulator;
class UsbTestbed;
}  // namespace usb_emulation

namespace bench {

using Clock = std::chrono::steady_clock;

// Milliseconds from `from` to `to`.
double Milliseconds(Clock::time_point from, Clock::time_point to);

// The panel as the program builds it, in this process: the real LibFtdiBus, ReceiverModel and
// dialog, the window shown (offscreen), against one FT232R emulated on the USB wire as the
// selector. Runs under umockdev-wrapper. Receiver 1 is under remote control from the start, so
// its channel buttons take clicks.
class EmulatedPanel {
 public:
  EmulatedPanel();
  ~EmulatedPanel();
  EmulatedPanel(const EmulatedPanel&) = delete;
  EmulatedPanel& operator=(const EmulatedPanel&) = delete;

  ui::PanelDialog& Dialog() { return *m_dialog; }
  state::ReceiverModel& Model() { return *m_model; }
  // Every byte the selector plugged in now has received, in order; safe from any thread.
  std::vector<std::uint8_t> BytesOnTheWire() const;
  // The red no-connection warning.
  QWidget& Warning() const;

  // A stalled selector accepts writes and never completes them.
  void SetStalled(bool stalled);
  // Writes submitted to the selector plugged in now.
  int WritesSubmitted() const;
  // Bytes the selector plugged in now received.
  std::size_t BytesReceived() const;
  // Waits until more than `known` bytes arrived or `timeout` passed; false on the timeout.
  bool WaitForBytes(std::size_t known, std::chrono::milliseconds timeout) const;
  // Pulls the selector out.
  void Pull();
  // Plugs the same selector in again, on the other of two ports, after it was pulled; the link
  // takes it back when the bus reports it.
  void PlugBackIn();

 private:
  std::unique_ptr<usb_emulation::UsbTestbed> m_testbed;
  usb_emulation::FtdiChipEmulator* m_chip = nullptr;
  std::uint8_t m_port = 1;  // where the selector is plugged in now
  std::unique_ptr<state::ReceiverModel> m_model;
  std::unique_ptr<ui::PanelDialog> m_dialog;
};

// Runs Qt's event loop until `done` holds or `timeout` passes; returns done().
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// When an event that `matches` first reached `watched` after construction: the time is taken as
// the event arrives, before the object handles it.
class EventClock : public QObject {
 public:
  EventClock(QObject& watched, std::function<bool(QEvent&)> matches);
  ~EventClock() override;
  EventClock(const EventClock&) = delete;
  EventClock& operator=(const EventClock&) = delete;

  const std::optional<Clock::time_point>& At() const { return m_at; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QObject& m_watched;
  std::function<bool(QEvent&)> m_matches;
  std::optional<Clock::time_point> m_at;
};

// The largest and the median of `values`.
struct Summary {
  double max = 0;
  double median = 0;
};
Summary Summarise(std::vector<double> values);

}  // namespace bench
