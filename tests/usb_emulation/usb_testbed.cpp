#include "usb_testbed.h"

#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace usb_emulation {

namespace {

constexpr const char* CONTROLLER_PATH = "/devices/pci0000:00/0000:00:14.0";
// usbfs nodes are character devices of major 189, numbered 128 per bus from 0.
constexpr int USB_DEVICE_MAJOR = 189;
constexpr int DEVICES_PER_BUS = 128;
// umockdev listens for each emulated node's ioctls on a Unix socket below the testbed's root; the
// longest such path is the default handler's or a usbfs node's.
constexpr const char* LONGEST_SOCKET_SUFFIX = "/ioctl/dev/bus/usb/001/001";

// A hub with one configuration and its status-change interrupt endpoint.
std::vector<std::uint8_t> HubDescriptors(std::uint16_t vendor, std::uint16_t product,
                                         std::uint16_t release) {
  const auto low = [](std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); };
  const auto high = [](std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); };
  // clang-format off
  return {
      // Device: USB 2.0, hub class, one configuration.
      18, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 64,
      low(vendor), high(vendor), low(product), high(product), low(release), high(release),
      0, 0, 0, 1,
      // Configuration: one interface, self-powered.
      9, 0x02, 25, 0, 1, 1, 0, 0xE0, 0,
      // Interface: hub class, one endpoint.
      9, 0x04, 0, 0, 1, 0x09, 0, 0, 0,
      // Endpoint 0x81: interrupt IN, 4 bytes, polling interval 12.
      7, 0x05, 0x81, 0x03, 4, 0, 12,
  };
  // clang-format on
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02X", byte);
    text += digits;
  }
  return text;
}

// Kernel names: "usb1" for the root hub, "1-4" for its port 4, "1-4.2" for port 2 behind that.
std::string KernelName(std::uint8_t bus, const std::vector<std::uint8_t>& portPath) {
  if (portPath.empty()) {
    return "usb" + std::to_string(bus);
  }
  std::string name = std::to_string(bus) + "-";
  for (std::size_t position = 0; position < portPath.size(); ++position) {
    name += (position == 0 ? "" : ".") + std::to_string(portPath[position]);
  }
  return name;
}

// The strings the kernel reads from a device at plug-in and shows in sysfs; it leaves out the
// attribute of a string the device does not have.
std::string KernelStrings(const FtdiChipEmulator::Identity& identity) {
  std::string attributes;
  if (!identity.serial.empty()) {
    attributes += "A: serial=" + identity.serial + "\\n\n";
  }
  if (!identity.description.empty()) {
    attributes += "A: product=" + identity.description + "\\n\n";
  }
  return attributes;
}

}  // namespace

UsbTestbed::UsbTestbed() : m_testbed(umockdev_testbed_new()) {
  if (!umockdev_in_mock_environment()) {
    g_object_unref(m_testbed);
    throw std::runtime_error(
        "not running under umockdev-wrapper (LD_PRELOAD of libumockdev-preload): refusing to "
        "let libusb reach the real USB devices of this machine");
  }
  // A socket path longer than sockaddr_un allows makes every emulated transfer fail much later
  // with a timeout; say what is wrong now instead.
  gchar* rootDir = umockdev_testbed_get_root_dir(m_testbed);  // ours to free
  const std::string root = rootDir;
  g_free(rootDir);
  if (root.size() + std::strlen(LONGEST_SOCKET_SUFFIX) >= sizeof(sockaddr_un{}.sun_path)) {
    g_object_unref(m_testbed);
    throw std::runtime_error("umockdev testbed set-up failed: its folder " + root +
                             " is too long for the Unix sockets it needs; set TMPDIR to a short "
                             "folder such as /tmp");
  }
  AddDevice({}, HubDescriptors(0x1D6B, 0x0002, 0x0515), true, m_nextDeviceNumber++);
}

UsbTestbed::~UsbTestbed() {
  // The testbed's worker thread calls into the emulators: stop it before they go.
  g_object_unref(m_testbed);
  m_chips.clear();
}

void UsbTestbed::AddHub(const std::vector<std::uint8_t>& portPath) {
  AddDevice(portPath, HubDescriptors(0x05E3, 0x0608, 0x6060), true, m_nextDeviceNumber++);
}

FtdiChipEmulator& UsbTestbed::AddChip(const std::vector<std::uint8_t>& portPath,
                                      FtdiChipEmulator::Identity identity) {
  auto emulator = std::make_unique<FtdiChipEmulator>(std::move(identity));
  const int deviceNumber = m_nextDeviceNumber++;
  // The emulator listens before the node appears: a program that lists the bus in between
  // would otherwise open the node while its socket is bound but not yet listening, and
  // umockdev's preload ends that program.
  const std::string deviceNode = NodePath(deviceNumber);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(m_testbed, deviceNode.c_str(), emulator->IoctlHandler(),
                                     &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot emulate " + deviceNode + ": " + message);
  }
  std::string sysfsPath = AddDevice(portPath, emulator->Descriptors(), emulator->IsHighSpeed(),
                                    deviceNumber, KernelStrings(emulator->identity()));
  std::string tty =
      emulator->identity().serialDriverBound ? AddSerialPort(sysfsPath) : std::string();
  m_chips.push_back({std::move(emulator), std::move(sysfsPath), std::move(tty)});
  return *m_chips.back().emulator;
}

FtdiChipEmulator& UsbTestbed::Plug(const std::vector<std::uint8_t>& portPath,
                                   FtdiChipEmulator::Identity identity) {
  FtdiChipEmulator& chip = AddChip(portPath, std::move(identity));
  const std::string devicePath = "/sys" + m_chips.back().sysfsPath;
  umockdev_testbed_uevent(m_testbed, devicePath.c_str(), "add");
  return chip;
}

std::string UsbTestbed::AddSerialPort(const std::string& chipSysfsPath) {
  const std::string kernelName = chipSysfsPath.substr(chipSysfsPath.rfind('/') + 1);
  const std::string interfacePath = chipSysfsPath + "/" + kernelName + ":1.0";
  const std::string portName = "ttyUSB" + std::to_string(m_nextTtyNumber++);
  const std::string records = "P: " + interfacePath + "\n" +                   //
                              "E: SUBSYSTEM=usb\n" +                           //
                              "E: DEVTYPE=usb_interface\n" +                   //
                              "E: DRIVER=ftdi_sio\n" +                         //
                              "A: bInterfaceNumber=00\\n\n\n" +                //
                              "P: " + interfacePath + "/" + portName + "\n" +  //
                              "E: SUBSYSTEM=usb-serial\n" +                    //
                              "E: DRIVER=ftdi_sio\n\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, records.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot add the serial port of " + chipSysfsPath + ": " + message);
  }
  return "/dev/" + portName;
}

const UsbTestbed::Attachment& UsbTestbed::Find(const FtdiChipEmulator& chip) const {
  const auto found = std::find_if(m_chips.begin(), m_chips.end(), [&](const Attachment& entry) {
    return entry.emulator.get() == &chip;
  });
  if (found == m_chips.end()) {
    throw std::invalid_argument("the chip is not on this bus");
  }
  return *found;
}

std::string UsbTestbed::TtyOf(const FtdiChipEmulator& chip) const {
  return Find(chip).tty;
}

void UsbTestbed::Unplug(const FtdiChipEmulator& chip) {
  const Attachment& found = Find(chip);
  found.emulator->MarkUnplugged();
  const std::string devicePath = "/sys" + found.sysfsPath;
  umockdev_testbed_uevent(m_testbed, devicePath.c_str(), "remove");
  umockdev_testbed_remove_device(m_testbed, devicePath.c_str());
  RemoveDanglingBusLinks();
}

void UsbTestbed::RemoveDanglingBusLinks() {
  // umockdev leaves the removed devices' links in /sys/bus/*/devices behind, and then refuses
  // to add a device at the same port again.
  gchar* rootDir = umockdev_testbed_get_root_dir(m_testbed);  // ours to free
  const std::filesystem::path buses = std::filesystem::path(rootDir) / "sys" / "bus";
  g_free(rootDir);
  std::error_code error;
  for (const auto& bus : std::filesystem::directory_iterator(buses, error)) {
    std::error_code listError;
    for (const auto& entry :
         std::filesystem::directory_iterator(bus.path() / "devices", listError)) {
      std::error_code linkError;
      if (entry.is_symlink(linkError) && !std::filesystem::exists(entry.path(), linkError)) {
        std::filesystem::remove(entry.path(), linkError);
      }
    }
  }
}

std::string UsbTestbed::NodePath(int deviceNumber) {
  char node[32];
  std::snprintf(node, sizeof(node), "/dev/bus/usb/%03d/%03d", BUS_NUMBER, deviceNumber);
  return node;
}

std::string UsbTestbed::AddDevice(const std::vector<std::uint8_t>& portPath,
                                  const std::vector<std::uint8_t>& descriptors, bool highSpeed,
                                  int deviceNumber, const std::string& attributes) {
  std::string sysfsPath = CONTROLLER_PATH;
  sysfsPath += "/" + KernelName(BUS_NUMBER, {});
  for (std::size_t depth = 1; depth <= portPath.size(); ++depth) {
    const std::vector<std::uint8_t> prefix(portPath.begin(),
                                           portPath.begin() + static_cast<std::ptrdiff_t>(depth));
    sysfsPath += "/" + KernelName(BUS_NUMBER, prefix);
  }
  const std::string node = NodePath(deviceNumber).substr(std::strlen("/dev/"));
  const int minor = (BUS_NUMBER - 1) * DEVICES_PER_BUS + deviceNumber - 1;

  // Attribute values end in a written "\n", which umockdev turns into the newline sysfs has.
  const std::string record = "P: " + sysfsPath + "\n" +                               //
                             "N: " + node + "\n" +                                    //
                             "E: SUBSYSTEM=usb\n" +                                   //
                             "E: DEVTYPE=usb_device\n" +                              //
                             "E: DEVNAME=/dev/" + node + "\n" +                       //
                             "E: BUSNUM=" + node.substr(8, 3) + "\n" +                //
                             "E: DEVNUM=" + node.substr(12, 3) + "\n" +               //
                             "A: busnum=" + std::to_string(BUS_NUMBER) + "\\n\n" +    //
                             "A: devnum=" + std::to_string(deviceNumber) + "\\n\n" +  //
                             "A: dev=" + std::to_string(USB_DEVICE_MAJOR) + ":" +
                             std::to_string(minor) + "\\n\n" +                     //
                             "A: speed=" + (highSpeed ? "480" : "12") + "\\n\n" +  //
                             "A: bConfigurationValue=1\\n\n" +                     //
                             attributes +                                          //
                             "H: descriptors=" + Hex(descriptors) + "\n\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot add " + sysfsPath + ": " + message);
  }
  return sysfsPath;
}

}  // namespace usb_emulation
