#pragma once

#include <cstdio>

#include "device/ftdi_library.h"

namespace device {

// Handle every port write goes to: the last FT232R the start-up scan set up successfully.
// 0 before the scan; INVALID_DEVICE_HANDLE when the scan found no usable chip.
extern DeviceHandle g_deviceHandle;

// The start-up scan, run once: prints a diagnostic report of the attached FTDI chips to
// `report`, opens every FT232R, puts its eight data lines into asynchronous bit-bang output
// mode, and returns whether at least one FT232R was set up.
bool InitDevice(std::FILE* report = stdout);

}  // namespace device
