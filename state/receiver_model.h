#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>

#include "device/selector_link.h"
#include "selection/receivers.h"
#include "state/selector_access.h"

namespace device {
class UsbBus;
}

namespace state {

// The one owner of the receivers' state, shared by the window, the session bus and the network:
// each change, from a click or a script, goes to the selector at once, through its access (a
// chip on this machine's USB or a station's broker), and is one Changed signal. What the
// selector says of itself (a chip taken late, a station's states) changes the state too, and is
// never sent back. Nothing here waits on USB or the network but Start, once, for the scan. It
// may be built before Qt's application object, so that the scan runs while Qt starts.
class ReceiverModel : public QObject {
  Q_OBJECT

 public:
  // The selector reached through `access` (state::UsbAccess for a chip on this machine's USB),
  // which the model keeps as its child.
  explicit ReceiverModel(std::unique_ptr<SelectorAccess> access, QObject* parent = nullptr);

  // Starts the access (on USB: waits for the scan) and starts from what the selector carries.
  // Runs once.
  void Start();
  // Whether the selector takes changes now; when not, every change is refused. A chip whose link
  // is down still takes them: the latest goes out when it is back.
  bool Usable() const { return m_reach == Reach::Ready || m_reach == Reach::LinkDown; }
  // Whether the selector takes writes, as far as the panel knows.
  bool LinkUp() const { return m_reach == Reach::Ready; }
  // Why not, when the selector does not take changes or writes.
  state::Reach Reach() const { return m_reach; }
  const selection::Receivers& Receivers() const { return m_receivers; }

  // Each changes the state as its namesake in selection::Receivers does; false when nothing
  // changed or the selector takes no change now.
  bool SetRemote(int receiver, bool remote);
  bool ClickSlot(int receiver, int slot);
  bool SetRxManual(int receiver);
  bool SetRxNoSelect(int receiver);
  bool SetRxChannel(int receiver, int channel);

  // Stops the access, waiting at most `patience` for a call in progress; false when it outlasted
  // it (the access then still runs, and the process should end without waiting).
  bool StopLink(std::chrono::milliseconds patience);

 signals:
  // A receiver's state, and with it the port image, changed.
  void Changed(int receiver);
  // Reach() changed.
  void ReachChanged(state::Reach reach);
  // LinkUp() changed: a write failed, the selector was pulled or the station lost, or it is back.
  void LinkChanged(bool up);
  // The chosen selector, absent at the start, was taken: Usable() is now true, the receivers
  // start from its lines (one Changed for each receiver came before this), nothing was written,
  // and LinkChanged(true) follows.
  void SelectorTaken();
  // No serial number was chosen, no selector was found at the start, and an FT232R was plugged
  // in since; it is not taken. Emitted once at most.
  void UnchosenArrival();

 private:
  template <typename Change>
  bool Apply(int receiver, Change change);
  void SetReach(state::Reach reach);
  // The chosen selector was taken with its lines read back into `image`.
  void Take(std::uint8_t image);
  // The selector says what `receiver` is set to.
  void Adopt(int receiver, bool remote, int channel);

  selection::Receivers m_receivers;
  state::Reach m_reach = Reach::NoSelector;
  bool m_started = false;
  bool m_taken = false;      // the chosen selector was taken after the scan
  SelectorAccess* m_access;  // a child of the model
};

}  // namespace state
