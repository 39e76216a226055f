#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace device {

// Device nodes (/dev/ttyUSB0, ...) of the serial ports the kernel's driver has made for the USB
// device at `bus` and `portPath` (root hub port first), read from sysfs. Empty when no serial
// driver is bound to it.
std::vector<std::string> UsbSerialTtys(std::uint8_t bus, const std::vector<std::uint8_t>& portPath);

}  // namespace device
