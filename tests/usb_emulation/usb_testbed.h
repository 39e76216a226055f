#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <umockdev.h>

#include "ftdi_chip_emulator.h"

namespace usb_emulation {

// One emulated USB bus in a umockdev testbed: a root hub, optional hubs, and FTDI chips. While it
// exists, libusb in this process, and in children that inherit LD_PRELOAD and UMOCKDEV_DIR, sees
// this bus instead of the machine's.
class UsbTestbed {
 public:
  static constexpr std::uint8_t BUS_NUMBER = 1;

  // Throws std::runtime_error when the process does not run under umockdev-wrapper (without the
  // preload library libusb would silently look at the real machine instead), or when the testbed's
  // temporary folder is too deep for the Unix sockets umockdev needs.
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // `portPath` lists the ports from the root hub down: {3} is port 3 of the root hub, {4, 2} is
  // port 2 of a hub on port 4. A hub must be added before the devices behind it.
  void AddHub(const std::vector<std::uint8_t>& portPath);
  // The emulator is owned by the testbed and lives as long as it does.
  FtdiChipEmulator& AddChip(const std::vector<std::uint8_t>& portPath,
                            FtdiChipEmulator::Identity identity);
  // Plugs a chip in while the bus is in use: as AddChip, then the add uevent goes out, so
  // libusb's hotplug monitor lists it.
  FtdiChipEmulator& Plug(const std::vector<std::uint8_t>& portPath,
                         FtdiChipEmulator::Identity identity);
  // The serial port node the kernel's driver made for the chip ("/dev/ttyUSB0"), or "" when the
  // chip was plugged in with no serial driver bound.
  std::string TtyOf(const FtdiChipEmulator& chip) const;
  // Pulls the chip out: its transfers fail from now on, the remove uevent goes out, and it
  // leaves sysfs and /dev. Open files keep reaching the emulator, as with the kernel. Another
  // chip may be plugged in at the same port afterwards.
  void Unplug(const FtdiChipEmulator& chip);

 private:
  struct Attachment {
    std::unique_ptr<FtdiChipEmulator> emulator;
    std::string sysfsPath;
    std::string tty;
  };

  const Attachment& Find(const FtdiChipEmulator& chip) const;
  void RemoveDanglingBusLinks();
  // The serial driver's interface and port entries in sysfs; returns the port's node.
  std::string AddSerialPort(const std::string& chipSysfsPath);

  // The usbfs node of the device with this number on the bus ("/dev/bus/usb/001/004").
  static std::string NodePath(int deviceNumber);
  // Adds one USB device with its usbfs node and returns its sysfs path (without the /sys
  // prefix). `attributes` are more sysfs attribute records ("A: name=value\\n\n" each).
  std::string AddDevice(const std::vector<std::uint8_t>& portPath,
                        const std::vector<std::uint8_t>& descriptors, bool highSpeed,
                        int deviceNumber, const std::string& attributes = "");

  UMockdevTestbed* m_testbed = nullptr;
  int m_nextDeviceNumber = 1;
  int m_nextTtyNumber = 0;
  std::vector<Attachment> m_chips;
};

}  // namespace usb_emulation
