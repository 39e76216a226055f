#include "device/usb_sysfs.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace device {

namespace {

constexpr const char* USB_DEVICES = "/sys/bus/usb/devices/";

// The first line of a sysfs attribute; "" when the device has no such attribute.
std::string Attribute(const std::string& device, const char* name) {
  std::string path = device;
  path += '/';
  path += name;
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::string UsbDeviceName(const UsbPath& path) {
  std::string name = std::to_string(path.bus);
  name += '-';
  for (std::size_t depth = 0; depth < path.ports.size(); ++depth) {
    if (depth != 0) {
      name += '.';
    }
    name += std::to_string(path.ports[depth]);
  }
  return name;
}

std::optional<KernelStrings> ReadKernelStrings(const UsbPath& path) {
  std::string device = USB_DEVICES;
  device += UsbDeviceName(path);
  std::error_code error;
  if (!std::filesystem::is_directory(device, error)) {
    return std::nullopt;
  }
  // The kernel leaves out the attribute of a string the device does not have.
  return KernelStrings{Attribute(device, "serial"), Attribute(device, "product")};
}

}  // namespace device
