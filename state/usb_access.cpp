/*
 * Joins the USB link to the SelectorAccess interface. The link's callbacks post queued calls to
 * this object, so signals are emitted, and m_lines is touched, on this object's thread only.
 * m_lines starts from the scan's image or a late selector's, and Send updates it to make the next
 * port byte.
 */
#include "state/usb_access.h"

#include <QMetaObject>

#include <cstdint>
#include <utility>

#include "selection/receivers.h"

namespace state {

UsbAccess::UsbAccess(device::SelectorLink::BusSource source, device::ChipChoice choice,
                     QObject* parent)
    : SelectorAccess(parent), m_chosen(choice.serial.has_value()) {
  auto linkChanged = [this](bool up) {
    QMetaObject::invokeMethod(
        this, [this, up] { emit ReachChanged(up ? Reach::Ready : Reach::LinkDown); },
        Qt::QueuedConnection);
  };
  m_link = std::make_unique<device::SelectorLink>(std::move(source), std::move(linkChanged), stdout,
                                                  std::move(choice));
  m_link->OnSelectorTaken([this](std::uint8_t image) {
    QMetaObject::invokeMethod(
        this,
        [this, image] {
          m_lines = selection::Receivers(image);
          emit Taken(image);
        },
        Qt::QueuedConnection);
  });
  m_link->OnUnchosenArrival([this] {
    QMetaObject::invokeMethod(
        this, [this] { emit UnchosenArrival(); }, Qt::QueuedConnection);
  });
  // Started last, once the callbacks are in place to hear what it finds.
  m_link->Start();
}

SelectorAccess::Start UsbAccess::Begin() {
  const device::SelectorLink::StartState start = m_link->WaitForScan();
  m_lines = selection::Receivers(start.image);
  if (start.found) {
    return {Reach::Ready, start.image};
  }
  // Without a chosen serial number an absent chip is not awaited, only reported as not found.
  return {m_chosen ? Reach::SelectorAwaited : Reach::NoSelector, start.image};
}

void UsbAccess::Send(int receiver, bool remote, int channel) {
  if (!remote) {
    m_lines.SetRxManual(receiver);
  } else if (channel == 0) {
    m_lines.SetRxNoSelect(receiver);
  } else {
    m_lines.SetRxChannel(receiver, channel);
  }
  // The byte covers both receivers, so the other one's lines go out again as m_lines last had
  // them.
  m_link->Post(m_lines.PortImage());
}

bool UsbAccess::Stop(std::chrono::milliseconds patience) {
  return m_link->Stop(patience);
}

}  // namespace state
