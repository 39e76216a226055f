#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "device/usb_bus.h"

namespace device {

struct ScanResult {
  // The last FT232R set up, left open to be driven; null when none was.
  std::unique_ptr<OpenChip> driven;
  std::optional<ChipRecord> drivenRecord;
  // Everything the scan listed.
  std::vector<ChipRecord> listed;
};

// Prints the diagnostic report of the attached FTDI chips to `report`, then opens every FT232R
// that `choice` allows and puts its eight data lines into asynchronous bit-bang output mode. The
// last one set up is kept open to be driven; every other chip opened is given back. A chip the
// choice does not allow is listed in the report with the strings the kernel keeps and no chip
// ID, and is never opened.
ScanResult ScanDevices(UsbBus& bus, std::FILE* report, const ChipChoice& choice = {});

}  // namespace device
