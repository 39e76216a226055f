#include "device/usb_serial_ttys.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "device/usb_sysfs.h"

namespace device {

std::vector<std::string> UsbSerialTtys(std::uint8_t bus,
                                       const std::vector<std::uint8_t>& portPath) {
  // The kernel names a device "1-4.2" (bus 1, port 4, then port 2 behind it) and its first
  // interface "1-4.2:1.0"; a bound serial driver puts a "ttyUSBn" entry in the interface.
  std::string interface = "/sys/bus/usb/devices/";
  interface += UsbDeviceName(UsbPath{bus, portPath});
  interface += ":1.0";

  std::vector<std::string> ttys;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(interface, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string entryName = entry->path().filename().string();
    if (entryName.rfind("ttyUSB", 0) == 0) {
      ttys.push_back("/dev/" + entryName);
    }
  }
  std::sort(ttys.begin(), ttys.end());
  return ttys;
}

}  // namespace device
