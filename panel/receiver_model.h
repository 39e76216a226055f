#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>

#include "device/selector_link.h"
#include "selection/receivers.h"

namespace device {
class UsbBus;
}

namespace panel {

// The one owner of the receivers' state, shared by the window and the session bus: each change,
// from a click or a script, is one new port image, handed to the link at once, and one Changed
// signal. The link runs on a thread of its own from construction on, beginning with the bus and
// the scan; nothing here ever waits on USB but Start, once. It may be built before Qt's
// application object, so that the scan runs while Qt starts.
class ReceiverModel : public QObject {
  Q_OBJECT

 public:
  // `choice` says which FT232R the link drives; by default the scan's.
  explicit ReceiverModel(std::unique_ptr<device::UsbBus> bus, QObject* parent = nullptr,
                         device::ChipChoice choice = {});
  // The link makes its bus from `source`, on its own thread.
  explicit ReceiverModel(device::SelectorLink::BusSource source, QObject* parent = nullptr,
                         device::ChipChoice choice = {});

  // Waits for the scan and starts from the state the selector's lines carry. Runs once.
  void Start();
  // Whether the scan found a selector, or the chosen one was taken since; without one every
  // change is refused.
  bool DeviceFound() const { return m_deviceFound; }
  // Whether the selector takes writes, as far as the link knows.
  bool LinkUp() const { return m_linkUp; }
  const selection::Receivers& Receivers() const { return m_receivers; }

  // Each changes the state as its namesake in selection::Receivers does; false when nothing
  // changed or no selector was found.
  bool SetRemote(int receiver, bool remote);
  bool ClickSlot(int receiver, int slot);
  bool SetRxManual(int receiver);
  bool SetRxNoSelect(int receiver);
  bool SetRxChannel(int receiver, int channel);

  // Stops the link, waiting at most `patience` for a USB call in progress; false when it
  // outlasted it (the link then still runs, and the process should end without waiting).
  bool StopLink(std::chrono::milliseconds patience);

 signals:
  // A receiver's state, and with it the port image, changed.
  void Changed(int receiver);
  // The link went down (a write failed or the selector was pulled) or came back, or went up
  // when the chosen selector was taken.
  void LinkChanged(bool up);
  // The chosen selector, absent at the start, was taken: DeviceFound() is now true, the
  // receivers start from its lines (one Changed for each receiver came before this), nothing
  // was written, and LinkChanged(true) follows.
  void SelectorTaken();
  // No serial number was chosen, no selector was found at the start, and an FT232R was plugged
  // in since; it is not taken. Emitted once at most.
  void UnchosenArrival();

 private:
  template <typename Change>
  bool Apply(int receiver, Change change);
  // The chosen selector was taken with its lines read back into `image`.
  void Take(std::uint8_t image);

  selection::Receivers m_receivers;
  bool m_deviceFound = false;
  bool m_linkUp = false;
  bool m_started = false;
  bool m_taken = false;  // the chosen selector was taken after the scan
  std::unique_ptr<device::SelectorLink> m_link;
};

}  // namespace panel
