/*
 * Offers the selector on local USB through the SelectorAccess interface by passing calls on to a
 * SelectorLink. It keeps no receiver state of its own: images go down through Send, and news comes
 * back as signals. Begin blocks until the scan is done and gives the starting point for both.
 */
#include "panel/usb_access.h"

#include <QMetaObject>

#include <cstdint>
#include <utility>

#include "selection/receivers.h"

namespace panel {

UsbAccess::UsbAccess(device::SelectorLink::BusSource source, device::ChipChoice choice,
                     QObject* parent)
    : SelectorAccess(parent) {
  auto linkChanged = [this](bool up) {
    // The link knows just up or down here; NoSelector comes from Begin alone.
    QMetaObject::invokeMethod(
        this, [this, up] { emit ReachChanged(up ? Reach::Ready : Reach::LinkDown); },
        Qt::QueuedConnection);
  };
  m_link = std::make_unique<device::SelectorLink>(std::move(source), std::move(linkChanged), stdout,
                                                  std::move(choice));
  m_link->OnSelectorTaken([this](std::uint8_t image) {
    QMetaObject::invokeMethod(
        this, [this, image] { emit Taken(image); }, Qt::QueuedConnection);
  });
  m_link->OnUnchosenArrival([this] {
    QMetaObject::invokeMethod(
        this, [this] { emit UnchosenArrival(); }, Qt::QueuedConnection);
  });
  // All handlers are set by now, so nothing the new thread reports can be missed.
  m_link->Start();
}

SelectorAccess::Start UsbAccess::Begin() {
  const device::SelectorLink::StartState start = m_link->WaitForScan();
  return {start.found ? Reach::Ready : Reach::NoSelector, start.image};
}

void UsbAccess::Send(int /*receiver*/, const selection::Receivers& receivers) {
  // The image holds both receivers, so which one changed makes no difference.
  m_link->Post(receivers.PortImage());
}

bool UsbAccess::Stop(std::chrono::milliseconds patience) {
  return m_link->Stop(patience);
}

}  // namespace panel
