#pragma once

#include <cstdio>

#include "device/ftdi_library.h"

namespace device {

struct ScanResult {
  bool found = false;
  // The last FT232R set up successfully, or INVALID_DEVICE_HANDLE.
  DeviceHandle drivenHandle = INVALID_DEVICE_HANDLE;
};

// Prints the diagnostic report of the attached FTDI chips to `report`, then opens every FT232R
// and puts its eight data lines into asynchronous bit-bang output mode. The last one set up is
// kept open to be driven; every other chip opened is given back (serial mode, closed, its serial
// port restored).
ScanResult ScanDevices(FtdiLibrary& library, std::FILE* report);

}  // namespace device
