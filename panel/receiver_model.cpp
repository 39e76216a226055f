/*
 * Keeps the receivers' state on the Qt side and the USB link on its own thread in step. Changes go
 * from a setter through Apply to the state, then as a port image to the link, then out as a
 * signal. News from the link takes the opposite way, as queued calls, so the state is touched on
 * this object's thread alone and needs no lock.
 */
#include "panel/receiver_model.h"

#include <QMetaObject>

#include <utility>

namespace panel {

ReceiverModel::ReceiverModel(std::unique_ptr<device::UsbBus> bus, QObject* parent,
                             device::ChipChoice choice)
    : ReceiverModel(device::SelectorLink::Given(std::move(bus)), parent, std::move(choice)) {}

ReceiverModel::ReceiverModel(device::SelectorLink::BusSource source, QObject* parent,
                             device::ChipChoice choice)
    : QObject(parent) {
  // Called on the link's thread: the news crosses to this object's thread through its queue.
  auto linkChanged = [this](bool up) {
    // Queued calls run once this thread's event loop does; those still waiting when the object is
    // destroyed are dropped by Qt.
    QMetaObject::invokeMethod(
        this,
        [this, up] {
          m_linkUp = up;
          emit LinkChanged(up);
        },
        Qt::QueuedConnection);
  };
  m_link = std::make_unique<device::SelectorLink>(std::move(source), std::move(linkChanged), stdout,
                                                  std::move(choice));
  m_link->OnSelectorTaken([this](std::uint8_t image) {
    QMetaObject::invokeMethod(
        this, [this, image] { Take(image); }, Qt::QueuedConnection);
  });
  m_link->OnUnchosenArrival([this] {
    QMetaObject::invokeMethod(
        this, [this] { emit UnchosenArrival(); }, Qt::QueuedConnection);
  });
  // The link starts last, when its handlers are in place, so that early news finds them.
  m_link->Start();
}

void ReceiverModel::Start() {
  if (m_started) {
    return;
  }
  m_started = true;
  const device::SelectorLink::StartState start = m_link->WaitForScan();
  // A selector taken after the scan, and told before this, is newer than what the scan found.
  if (m_taken) {
    return;
  }
  // No signal is emitted here: whoever calls Start() reads the state afterwards.
  m_deviceFound = start.found;
  m_linkUp = start.found;
  m_receivers = selection::Receivers(start.image);
}

void ReceiverModel::Take(std::uint8_t image) {
  // Marks the state as newer than the scan, so that a later Start() leaves it alone.
  m_taken = true;
  m_deviceFound = true;
  m_receivers = selection::Receivers(image);
  emit Changed(1);
  emit Changed(2);
  emit SelectorTaken();
}

template <typename Change>
bool ReceiverModel::Apply(int receiver, Change change) {
  // The order matters: without a selector `change` is not run at all, so the state stays as it
  // was. `change` edits m_receivers in place, and its false means there is nothing to send or
  // announce.
  if (!m_deviceFound || !change(m_receivers)) {
    return false;
  }
  m_link->Post(m_receivers.PortImage());
  // Listeners are told last and can already read the new state.
  emit Changed(receiver);
  return true;
}

bool ReceiverModel::SetRemote(int receiver, bool remote) {
  return Apply(receiver, [=](auto& receivers) { return receivers.SetRemote(receiver, remote); });
}

bool ReceiverModel::ClickSlot(int receiver, int slot) {
  return Apply(receiver, [=](auto& receivers) { return receivers.ClickSlot(receiver, slot); });
}

bool ReceiverModel::SetRxManual(int receiver) {
  return Apply(receiver, [=](auto& receivers) { return receivers.SetRxManual(receiver); });
}

bool ReceiverModel::SetRxNoSelect(int receiver) {
  return Apply(receiver, [=](auto& receivers) { return receivers.SetRxNoSelect(receiver); });
}

bool ReceiverModel::SetRxChannel(int receiver, int channel) {
  return Apply(receiver,
               [=](auto& receivers) { return receivers.SetRxChannel(receiver, channel); });
}

bool ReceiverModel::StopLink(std::chrono::milliseconds patience) {
  return m_link->Stop(patience);
}

}  // namespace panel
