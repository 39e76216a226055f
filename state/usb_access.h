#pragma once

#include <memory>

#include "device/selector_link.h"
#include "selection/receivers.h"
#include "state/selector_access.h"

namespace state {

// The selector on this machine's USB: the link, on a thread of its own from construction on,
// makes the bus and scans, so the scan runs while the rest of the program starts. What the link
// tells on its thread crosses to this object's thread through its queue.
class UsbAccess : public SelectorAccess {
  Q_OBJECT

 public:
  // The link makes its bus from `source` (SelectorLink::Given for one made already), on its own
  // thread. `choice` says which FT232R the link drives; by default the scan's.
  explicit UsbAccess(device::SelectorLink::BusSource source, device::ChipChoice choice = {},
                     QObject* parent = nullptr);

  // Waits for the scan.
  Start Begin() override;
  // Hands the link the whole new port byte, both receivers' lines.
  void Send(int receiver, bool remote, int channel) override;
  bool Stop(std::chrono::milliseconds patience) override;

 private:
  bool m_chosen;  // a serial number was chosen: an absent chip is awaited
  std::unique_ptr<device::SelectorLink> m_link;
  // Both receivers as the lines carry them, from which each port byte is made.
  selection::Receivers m_lines;
};

}  // namespace state
