#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/usb_bus.h"

namespace device {

// What tells the selector from every other chip, once the scan has chosen it: its serial number,
// and also its USB location whenever its serial number cannot tell it alone (it has none, or
// another FT232R was seen carrying the same one). A chip the panel gave back can therefore never
// be taken for the selector.
class ChipIdentity {
 public:
  // The driven chip, and every FT232R listed with it.
  ChipIdentity(const ChipRecord& selector, const std::vector<ChipRecord>& listed);

  // The selector among the chips now listed, or nullptr. Another FT232R that shares the serial
  // number makes the location count from then on.
  const ChipRecord* FindIn(const std::vector<ChipRecord>& listed);

  // Whether the chip that left was the selector.
  bool IsAttachment(std::uint64_t attachment) const { return attachment == m_attachment; }
  void Attached(std::uint64_t attachment) { m_attachment = attachment; }

 private:
  std::string m_serial;
  UsbPath m_path;
  bool m_locationCounts = false;
  std::uint64_t m_attachment = 0;
};

}  // namespace device
