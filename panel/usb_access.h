#pragma once

#include <memory>

#include "device/selector_link.h"
#include "panel/selector_access.h"

namespace panel {

// The selector on this machine's USB: the link, on a thread of its own from construction on,
// makes the bus and scans, so the scan runs while the rest of the program starts. What the link
// tells on its thread crosses to this object's thread through its queue.
class UsbAccess : public SelectorAccess {
  Q_OBJECT

 public:
  // `choice` says which FT232R the link drives; by default the scan's.
  UsbAccess(device::SelectorLink::BusSource source, device::ChipChoice choice,
            QObject* parent = nullptr);

  // Waits for the scan.
  Start Begin() override;
  // Hands the link the whole new image.
  void Send(int receiver, const selection::Receivers& receivers) override;
  bool Stop(std::chrono::milliseconds patience) override;

 private:
  std::unique_ptr<device::SelectorLink> m_link;
};

}  // namespace panel
