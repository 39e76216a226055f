#pragma once

#include <optional>
#include <string>

#include "device/usb_bus.h"

namespace device {

// The kernel's name of the USB device at `path`, as sysfs and `--list` show it: the bus, a dash,
// then the ports from the root hub down joined by dots ("1-4.2": bus 1, port 4, then port 2 of
// the hub behind it).
std::string UsbDeviceName(const UsbPath& path);

// The strings the kernel read from a device when it was plugged in, as sysfs keeps them. A
// string the device does not have is "".
struct KernelStrings {
  std::string serial;
  std::string description;
};

// The kernel's strings of the device at `path`, read from sysfs with no USB transfer; absent when
// sysfs does not show the device.
std::optional<KernelStrings> ReadKernelStrings(const UsbPath& path);

}  // namespace device
